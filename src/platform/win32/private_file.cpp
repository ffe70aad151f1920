#include "platform/private_file.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>
// Security descriptors in their string form, and on objects.
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>

#include "base/file.h"
#include "platform/win32/win32_util.h"

namespace orvane::platform {

namespace {

// The current user's token record (TOKEN_USER), which holds the user's security identifier.
std::string current_token_user() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    throw win32::os_error(GetLastError(), "OpenProcessToken");
  win32::Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    throw win32::os_error(GetLastError(), "GetTokenInformation");
  return buffer;
}

PSID user_sid(std::string& token_user) {
  return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
}

// The current user's security identifier in its string form ("S-1-5-21-...").
std::wstring current_user_sid() {
  std::string token_user = current_token_user();
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user_sid(token_user), &text))
    throw win32::os_error(GetLastError(), "ConvertSidToStringSidW");
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// A security descriptor whose protected access list grants the current user alone full
// access: nothing is inherited from the folder.
class OwnerOnly {
 public:
  OwnerOnly() {
    const std::wstring sddl = L"D:P(A;;FA;;;" + current_user_sid() + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr))
      throw win32::os_error(GetLastError(), "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~OwnerOnly() { LocalFree(descriptor_); }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  PACL access_list() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor_, &present, &list, &defaulted))
      throw win32::os_error(GetLastError(), "GetSecurityDescriptorDacl");
    return list;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

bool create_private_file(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path temp = base::unique_temp_sibling(path);
  const std::string temp_name = temp.string();
  OwnerOnly security;
  win32::Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw win32::os_error(GetLastError(), temp_name);
  try {
    while (!content.empty()) {
      const DWORD chunk =
          content.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(content.size());
      DWORD written = 0;
      if (!WriteFile(file.get(), content.data(), chunk, &written, nullptr) || written == 0)
        throw win32::os_error(GetLastError(), temp_name);
      content.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) throw win32::os_error(GetLastError(), temp_name);
  } catch (...) {
    file.reset();
    DeleteFileW(temp.c_str());
    throw;
  }
  file.reset();
  // Without the replace flag the move refuses an existing name, so exactly one creator wins.
  const bool placed = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
  const DWORD err = placed ? 0 : GetLastError();
  if (!placed) DeleteFileW(temp.c_str());
  base::remove_dead_writers_temp_files(path);
  if (placed) return true;
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  // A move can also fail in other ways while another creator is placing its file (a sharing
  // violation on the name it is renaming into place): that creator won as well.
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  throw win32::os_error(err, path.string());
}

std::optional<std::string> read_private_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  constexpr DWORD SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // A link is opened as itself, and refused below.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, SHARE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw win32::os_error(err, name);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) throw win32::os_error(GetLastError(), name);
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    throw base::OSError(EINVAL, "Not a regular file: '" + name + "'", name);

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR owner_descriptor = nullptr;
  const DWORD got = GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                    nullptr, nullptr, nullptr, &owner_descriptor);
  if (got != ERROR_SUCCESS) throw win32::os_error(got, name);
  std::string token_user = current_token_user();
  const bool ours = owner != nullptr && EqualSid(owner, user_sid(token_user));
  LocalFree(owner_descriptor);
  if (!ours) throw base::OSError(EPERM, "The file belongs to another user: '" + name + "'", name);

  // The user's alone from now on, whatever it allowed before.
  {
    OwnerOnly security;
    win32::Handle writable(ReOpenFile(file.get(), READ_CONTROL | WRITE_DAC, SHARE, 0));
    if (!writable) throw win32::os_error(GetLastError(), name);
    const DWORD set =
        SetSecurityInfo(writable.get(), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, security.access_list(), nullptr);
    if (set != ERROR_SUCCESS) throw win32::os_error(set, name);
  }

  std::string content;
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
      throw win32::os_error(GetLastError(), name);
    if (read == 0) return content;
    content.append(buffer, read);
  }
}

}  // namespace orvane::platform

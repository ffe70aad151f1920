#include "platform/private_file.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>
// Security descriptors in their string form.
#include <sddl.h>

#include "base/file.h"
#include "platform/win32/win32_util.h"

namespace orvane::platform {

namespace {

// The current user's security identifier in its string form ("S-1-5-21-...").
std::wstring current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    throw win32::os_error(GetLastError(), "OpenProcessToken");
  win32::Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    throw win32::os_error(GetLastError(), "GetTokenInformation");
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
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

}  // namespace orvane::platform

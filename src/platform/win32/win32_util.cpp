/*
 * Turns Windows error codes into text and errno values, and converts strings between UTF-8 and the
 * system's UTF-16. Both message functions go through one lookup that tries two languages in turn,
 * and its wide result is narrowed to UTF-8 before it leaves. WinHTTP codes are looked up in that
 * library's own message table as well, with a fixed description as the last resort. The error
 * object for a failed call joins the errno mapping and the system message. No state is kept
 * between calls.
 */
#include "platform/win32/win32_util.h"

// WinHTTP's error codes.
#include <winhttp.h>

#include <cerrno>

#include "base/text.h"

namespace orvane::platform::win32 {

// Works because wchar_t is 16 bits on Windows: each UTF-16 unit goes into one wchar_t. A character
// beyond U+FFFF takes two, so the result's length counts units, not characters.
std::wstring widen(std::string_view utf8) {
  const std::u16string units = base::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view utf16) {
  return base::utf16_to_utf8(std::u16string(utf16.begin(), utf16.end()));
}

namespace {

// A message from the system's tables (or `module`'s) in language `language`; "" when none.
std::string format_message(DWORD code, HMODULE module, DWORD language) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system writes a pointer to its own allocation here,
  // which is why the address of this pointer is passed, cast to the plain buffer type.
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_IGNORE_INSERTS leaves placeholders such as %1 as they stand; without it the
  // call would look for arguments, and none are passed. When a module is given, its table is
  // searched first and the system's after it.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD n = FormatMessageW(flags, module, code, language, reinterpret_cast<wchar_t*>(&buffer),
                                 0, nullptr);
  // The text is copied before the system's buffer is freed. A failed lookup gives n = 0 and ends
  // as an empty string, which callers read as "no message".
  std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  // System messages usually end in CR LF, which would break up a longer line: "Access is
  // denied.\r\n" becomes "Access is denied.".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return narrow(text);
}

// English first (the program's own messages are English); a system without its English texts
// (a Korean-only Windows) answers in its own language rather than with nothing. Language 0
// lets the system choose: neutral, the thread's, the user's, the system's, then US English.
std::string message_in_any_language(DWORD code, HMODULE module) {
  // Naming a specific language makes the lookup fail when that language is absent, hence the
  // second attempt below.
  std::string text = format_message(code, module, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = format_message(code, module, 0);
  return text;
}

// The common WinHTTP errors described, for a system whose WinHTTP carries no message texts.
const char* winhttp_description(DWORD code) {
  // The results are string literals, so the caller frees nothing; a code not listed gives nullptr,
  // which the caller must test.
  switch (code) {
    case ERROR_WINHTTP_OUT_OF_HANDLES:
      return "no more handles could be made";
    case ERROR_WINHTTP_TIMEOUT:
      return "the request timed out";
    case ERROR_WINHTTP_INTERNAL_ERROR:
      return "an internal error occurred";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL's scheme is not supported";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_WINHTTP_INVALID_OPTION:
      return "an option is invalid";
    case ERROR_WINHTTP_OPTION_NOT_SETTABLE:
      return "an option cannot be set";
    case ERROR_WINHTTP_SHUTDOWN:
      return "WinHTTP has been shut down";
    case ERROR_WINHTTP_LOGIN_FAILURE:
      return "the login failed";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    case ERROR_WINHTTP_INCORRECT_HANDLE_TYPE:
      return "a handle of the wrong type was given";
    case ERROR_WINHTTP_INCORRECT_HANDLE_STATE:
      return "a handle is in the wrong state";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "the connection to the server failed";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset or ended";
    case ERROR_WINHTTP_RESEND_REQUEST:
      return "the request must be sent again";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "the server's certificate does not name the server";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "the server asks for a client certificate";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "the server's certificate comes from an authority that is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "the revocation of the server's certificate could not be checked";
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
      return "the header was not found";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's reply could not be read";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "the redirection failed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure channel failed (the TLS handshake with the server did not complete)";
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
      return "the proxy configuration script failed";
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      return "the proxy configuration script could not be downloaded";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "the server's certificate is invalid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate has been revoked";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the server's certificate failed a security check";
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return "the server's certificate is not meant for a server";
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
      return "the proxy could not be found automatically";
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return "the server's reply headers are too large";
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
      return "the proxy's certificate failed a security check";
    default:
      return nullptr;
  }
}

}  // namespace

std::string system_message(DWORD code) {
  return message_in_any_language(code, nullptr);
}

std::string winhttp_message(DWORD code) {
  // GetModuleHandleW neither loads the DLL nor adds a reference, so there is nothing to free. If
  // the DLL is not loaded it gives null, and only the system's table is searched.
  std::string text = message_in_any_language(code, GetModuleHandleW(L"winhttp.dll"));
  if (text.empty()) {
    const char* description = winhttp_description(code);
    text = description != nullptr ? description : "an unknown error";
  }
  // The number is added whatever the source of the text. With no system text, 12002 gives "the
  // request timed out (WinHTTP error 12002)".
  return text + " (WinHTTP error " + std::to_string(code) + ")";
}

int errno_from_win32(DWORD code) {
  // Several codes share one errno, so the mapping cannot be reversed; os_error keeps the original
  // number in its message.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
      return EPERM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_DATA:
      return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    case ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    // Any code not listed, 0 included, counts as a general I/O error.
    default:
      return EIO;
  }
}

// Takes the code as an argument, so a caller should read GetLastError right after the failed call,
// before another call can overwrite it. Code 2 with "a.txt" gives ENOENT and a message that starts
// with "[WinError 2] " and ends with ": 'a.txt'".
base::OSError os_error(DWORD code, const std::string& filename) {
  const int err = errno_from_win32(code);
  std::string message = "[WinError " + std::to_string(code) + "] " + system_message(code);
  if (!filename.empty()) message += ": '" + filename + "'";
  return base::OSError(err, message, filename);
}

}  // namespace orvane::platform::win32

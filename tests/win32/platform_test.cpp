// The Windows platform layer against the real system calls (run under Wine by
// scripts/test-windows): files, secret protection, process control with its job, windows, input
// and the clipboard, COM, the cross-process read of a messenger stand-in's chat pane, and
// WinHTTP's errors and proxy.
#include "platform/platform.h"
// Before windows.h, whose macros take the names of the chat reader's access constants.
#include "source/richedit.h"

// clang-format off
#include <winsock2.h>  // sockets, before windows.h
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>
// Access lists of files, and their string form.
#include <aclapi.h>
#include <sddl.h>
// WinHTTP's error codes.
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/admin/admin_transport.h"
#include "base/error.h"
#include "base/file.h"
#include "base/text.h"
#include "excel/errors.h"
#include "platform/com.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/private_file.h"
#include "platform/process_control.h"
#include "platform/program_dir.h"
#include "platform/secret_protection.h"
#include "platform/win32/win32_util.h"
#include "win32/child_process.h"

namespace fs = std::filesystem;

namespace orvane::platform {
namespace {

using testing::eventually;
using Files = testing::TempDir;

TEST_F(Files, WritesAreBinaryAndReplaceTheTarget) {
  const fs::path target = dir_ / "status.json";
  base::write_file(target, "old\r\n");
  base::atomic_write(target, "line one\nline two\r\n\x1a after a control-Z");
  EXPECT_EQ(base::read_file(target), "line one\nline two\r\n\x1a after a control-Z");
  base::append_file(target, "\n+");
  EXPECT_EQ(base::read_file(target).substr(0, 9), "line one\n");
  EXPECT_EQ(base::read_file(target).back(), '+');
  // No temporary sibling is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Files, UnicodeNamesAndMissingFiles) {
  const fs::path name = dir_ / fs::u8path("profil \xC3\xA9t\xC3\xA9.json");
  base::atomic_write(name, "x");
  EXPECT_EQ(base::read_file(name), "x");
  try {
    base::read_file(dir_ / "missing.json");
    FAIL() << "no error";
  } catch (const base::OSError& e) {
    EXPECT_TRUE(e.is_not_found()) << e.what();
  }
}

// The program's strings are UTF-8: a folder named by one (a Korean user folder, say) is
// created under exactly that name, and reads back as the same text.
TEST_F(Files, NamesFromUtf8TextKeepTheirLetters) {
  const std::string folder = dir_.string() + "\\\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98 caf\xC3\xA9";
  const fs::path data = base::path_from_utf8(folder) / "Orvane";
  base::make_dirs(data);
  base::write_file(data / "web_token.txt", "token");
  const std::wstring wide =
      dir_.wstring() + L"\\\uAE40\uCCA0\uC218 caf\u00E9\\Orvane\\web_token.txt";
  EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(data.parent_path().string(), folder);
  EXPECT_EQ(base::read_file(base::path_from_utf8(folder + "\\Orvane\\web_token.txt")), "token");
}

TEST_F(Files, PrivateFileIsCreatedOnceAndNeverReplaced) {
  const fs::path key = dir_ / "key.bin";
  EXPECT_TRUE(create_private_file(key, std::string("\x00\x01secret", 8)));
  EXPECT_FALSE(create_private_file(key, "another"));
  EXPECT_EQ(base::read_file(key), std::string("\x00\x01secret", 8));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Whether this program runs under Wine rather than Windows.
bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A secret file left readable by others (here: an access list that grants everyone reading) is
// the user's alone once read: a protected list with the user's entry only. A file that another
// account owns is refused and left as it was. (Wine keeps neither a file's access list nor its
// owner: it maps them to the file's mode bits, so those checks run on a real Windows desk only.)
TEST_F(Files, PrivateFileReadMakesItTheUsersAlone) {
  EXPECT_EQ(read_private_file(dir_ / "missing.txt"), std::nullopt);
  const fs::path token = dir_ / "web_token.txt";
  base::write_file(token, "token");
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL everyone = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(open, &present, &everyone, &defaulted));
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(token.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, everyone, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(open);

  EXPECT_EQ(read_private_file(token), "token");
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(token.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &list, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  ASSERT_NE(list, nullptr);
  if (!under_wine()) {
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    EXPECT_EQ(list->AceCount, 1);
  }
  LocalFree(descriptor);
  if (under_wine()) return;

  // Another owner: the local system account.
  PSID system = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &system));
  const DWORD given =
      SetNamedSecurityInfoW(const_cast<wchar_t*>(token.c_str()), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION, system, nullptr, nullptr, nullptr);
  LocalFree(system);
  if (given != ERROR_SUCCESS) GTEST_SKIP() << "the file could not be given to another owner";
  try {
    read_private_file(token);
    ADD_FAILURE() << "another owner's file was read";
  } catch (const base::OSError& e) {
    EXPECT_EQ(std::string(e.what()), "The file belongs to another user: '" + token.string() + "'");
  }
}

// The entries of a file's access list: (type, mask, SID in string form) each.
struct AccessEntry {
  BYTE type;
  ACCESS_MASK mask;
  std::string sid;
};

std::vector<AccessEntry> access_list(const fs::path& file, bool* is_protected) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::vector<AccessEntry> entries;
  if (descriptor == nullptr) return entries;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  *is_protected = control & SE_DACL_PROTECTED;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid);
    entries.push_back({allowed->Header.AceType, allowed->Mask, win32::narrow(sid ? sid : L"")});
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return entries;
}

std::string current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  char user[256];
  DWORD size = sizeof user;
  const bool got = GetTokenInformation(token, TokenUser, user, size, &size);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!got || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid))
    return "";
  std::string text = win32::narrow(sid);
  LocalFree(sid);
  return text;
}

// The access list that keeps a private file private: the current user has full access and
// nobody else any. Windows keeps the list as written (one entry, protected from the folder's
// inherited ones); Wine keeps none of its own but maps it to the file's mode bits and reads
// back an entry for the owner and one for the system account, which is as private.
TEST_F(Files, PrivateFileGrantsTheCurrentUserAloneAccess) {
  const std::string user = current_user_sid();
  ASSERT_FALSE(user.empty());
  const std::string system = "S-1-5-18";
  const fs::path key = dir_ / "secret-protection.key";
  ASSERT_TRUE(create_private_file(key, "secret"));
  bool is_protected = false;
  const auto entries = access_list(key, &is_protected);
  ASSERT_FALSE(entries.empty());
  bool user_has_all = false;
  for (const AccessEntry& entry : entries) {
    EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE) << entry.sid;
    EXPECT_TRUE(entry.sid == user || (under_wine() && entry.sid == system)) << entry.sid;
    if (entry.sid == user && (entry.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) user_has_all = true;
  }
  EXPECT_TRUE(user_has_all);
  if (!under_wine()) {
    EXPECT_TRUE(is_protected);
    EXPECT_EQ(entries.size(), 1u);
  }

  // A file written the ordinary way beside it is readable by others: the check tells them apart.
  base::write_file(dir_ / "ordinary.txt", "x");
  bool others = false;
  for (const AccessEntry& entry : access_list(dir_ / "ordinary.txt", &is_protected))
    if (entry.sid != user && entry.sid != system) others = true;
  EXPECT_TRUE(others);
}

// A program that holds a file open without delete sharing, as a virus scanner or an indexer
// does: the test program again, started with HOLD_FLAG (see main).
constexpr char HOLD_FLAG[] = "--hold-file";

class HeldFile {
 public:
  HeldFile(const fs::path& path, int milliseconds)
      : held_(path.string() + "." + std::to_string(++count_) + ".held"),
        child_(default_process_control().current_executable(),
               {HOLD_FLAG, path.string(), std::to_string(milliseconds), held_.string()}) {
    EXPECT_TRUE(eventually([&] { return fs::exists(held_); })) << "the file was not held";
  }

 private:
  static inline int count_ = 0;
  fs::path held_;
  testing::ChildProcess child_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reproduced with the console: runtime_status.json held open this way made its replace fail
// at once and POST /api/stop answer 500.
TEST_F(Files, ReplaceWaitsBrieflyForAProgramHoldingTheTarget) {
  const fs::path target = dir_ / "runtime_status.json";
  base::write_file(target, "old");
  {
    const HeldFile scanner(target, 300);
    base::write_file(dir_ / "new", "new");
    EXPECT_EQ(rename_replacing(dir_ / "new", target), 0);
    EXPECT_EQ(base::read_file(target), "new");
  }
  // Held for longer than the retries last: refused after about a second.
  const HeldFile indexer(target, 20000);
  base::write_file(dir_ / "newer", "newer");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rename_replacing(dir_ / "newer", target), EACCES);
  EXPECT_GE(seconds_since(start), 0.9);
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_EQ(base::read_file(target), "new");
}

// A workbook path through a link: resolved to the folder the link names, the part that does
// not exist kept as written. Wine cannot make links itself: scripts/test-windows makes one
// and names it and its target in ORVANE_TEST_LINK and ORVANE_TEST_LINK_TARGET.
TEST(FinalPath, FollowsLinksAndKeepsWhatDoesNotExist) {
  const auto link = environment_variable("ORVANE_TEST_LINK");
  const auto target = environment_variable("ORVANE_TEST_LINK_TARGET");
  if (!link || !target) GTEST_SKIP() << "no link given";
  base::write_file(base::path_from_utf8(*target + "\\Book.xlsx"), "");
  EXPECT_EQ(base::to_lower(final_windows_path(*link + "\\Book.xlsx")),
            base::to_lower(*target + "\\Book.xlsx"));
  EXPECT_EQ(base::to_lower(final_windows_path(*link + "\\missing\\Book.xlsx")),
            base::to_lower(*target + "\\missing\\Book.xlsx"));
  EXPECT_EQ(final_windows_path("C:\\no such folder\\Book.xlsx"), "C:\\no such folder\\Book.xlsx");
}

TEST_F(Files, LockExcludesASecondHolderUntilReleased) {
  const fs::path path = dir_ / "identity.lock";
  auto first = std::make_unique<FileLock>(path);
  std::atomic<bool> second_held{false};
  std::thread other([&] {
    FileLock second(path);
    second_held = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_held);
  first.reset();
  other.join();
  EXPECT_TRUE(second_held);
}

// A held lock file can be neither removed nor replaced (its deletion is not shared): the lock
// cannot be lost with its file. Once released, it can be removed.
TEST_F(Files, AHeldLockFileCannotBeRemovedOrReplaced) {
  const fs::path path = dir_ / "watcher.lock";
  auto lock = FileLock::try_lock(path);
  ASSERT_TRUE(lock);
  lock->write_note("4242");
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  base::write_file(dir_ / "other", "");
  EXPECT_FALSE(MoveFileExW((dir_ / "other").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(lock->still_in_place());
  EXPECT_EQ(base::read_file(path), "4242");  // readable and testable meanwhile
  EXPECT_TRUE(FileLock::is_held(path));
  lock.reset();
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

// Values reach the program as UTF-8 whatever the system's language. This test program embeds
// orvane.exe's manifest, so it also runs with UTF-8 as its code page.
TEST(Environment, ValuesArriveAsUtf8) {
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  const wchar_t* name = L"ORVANE_TEST_VALUE";
  const std::wstring many_letters(1000, L'\uD55C');
  std::string many_letters_utf8;
  for (int i = 0; i < 1000; ++i) many_letters_utf8 += "\xED\x95\x9C";
  struct Case {
    const wchar_t* value;  // nullptr: not set
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {L"C:\\users\\\uAE40\uCCA0\uC218\\AppData\\Local",
       "C:\\users\\\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98\\AppData\\Local"},
      {many_letters.c_str(), many_letters_utf8},  // longer than the first buffer
      {L"", ""},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetEnvironmentVariableW(name, c.value));
    EXPECT_EQ(environment_variable("ORVANE_TEST_VALUE"), c.expected);
  }
}

TEST(SecretProtection, RoundTripKeepsDataAndDescriptionAndRefusesDamage) {
  const std::string secret("device secret \x00\xff", 16);
  base::Bytes blob = protect_for_user(
      base::BytesView(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()),
      "Orvane device secret");
  const UnprotectedData back = unprotect_for_user(blob);
  EXPECT_EQ(std::string(back.data.begin(), back.data.end()), secret);
  EXPECT_EQ(back.description, "Orvane device secret");
  blob[blob.size() / 2] ^= 0x55;
  EXPECT_THROW(unprotect_for_user(blob), base::OSError);
}

// A top-level window of this thread, with an edit control in it.
class OwnWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(0, L"STATIC", L"Orvane test window \u00e9", WS_OVERLAPPEDWINDOW, 10,
                              20, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    edit_ = CreateWindowExW(0, L"EDIT", L"typed text", WS_CHILD | WS_VISIBLE, 5, 5, 100, 30,
                            window_, nullptr, nullptr, nullptr);
    ASSERT_NE(edit_, nullptr);
  }
  void TearDown() override { DestroyWindow(window_); }
  static Hwnd id(HWND h) { return static_cast<Hwnd>(reinterpret_cast<std::intptr_t>(h)); }

  HWND window_ = nullptr;
  HWND edit_ = nullptr;
};

TEST_F(OwnWindow, WindowQueriesAnswerAsTheSystemKnowsThem) {
  WindowManager& windows = default_platform().windows();
  const auto top = windows.enum_windows();
  EXPECT_NE(std::find(top.begin(), top.end(), id(window_)), top.end());
  const auto children = windows.enum_child_windows(id(window_));
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], id(edit_));
  EXPECT_EQ(base::to_lower(windows.get_class_name(id(edit_))), "edit");
  EXPECT_EQ(windows.get_window_text(id(window_)), "Orvane test window \xC3\xA9");
  std::uint32_t pid = 0;
  EXPECT_EQ(windows.get_window_thread_process_id(id(window_), &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  const Rect r = windows.get_window_rect(id(window_));
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_FALSE(windows.is_window_visible(id(window_)));
  EXPECT_EQ(windows.get_ancestor_root(id(edit_)), id(window_));
  EXPECT_EQ(windows.get_parent(id(edit_)), id(window_));
  EXPECT_EQ(windows.send_get_text_length(id(edit_)), 10);
  std::u16string buffer;
  EXPECT_EQ(windows.send_get_text(id(edit_), 6, buffer), 5);
  EXPECT_EQ(buffer.substr(0, 5), u"typed");

  DestroyWindow(window_);
  EXPECT_FALSE(windows.is_window(id(window_)));
  EXPECT_TRUE(windows.enum_child_windows(id(window_)).empty());
  EXPECT_EQ(windows.get_class_name(id(window_)), "");
  EXPECT_THROW(windows.get_window_rect(id(window_)), PlatformError);
  EXPECT_THROW(windows.send_get_text_length(id(window_)), PlatformError);
}

// The keyboard focus of a thread, and an edit's text replaced by WM_SETTEXT: what the sender
// reads before its paste and puts back after a failed Enter.
TEST_F(OwnWindow, FocusOfAThreadAndAnEditsTextReplaced) {
  WindowManager& windows = default_platform().windows();
  SetFocus(edit_);
  EXPECT_EQ(windows.get_gui_thread_focus(GetCurrentThreadId()), id(edit_));
  EXPECT_TRUE(windows.send_set_text(id(edit_), u"line one\r\n\u00e9"));
  EXPECT_EQ(windows.send_get_text_length(id(edit_)), 11);
  std::u16string buffer;
  windows.send_get_text(id(edit_), 12, buffer);
  EXPECT_EQ(buffer.substr(0, 11), u"line one\r\n\u00e9");
  EXPECT_THROW(windows.get_gui_thread_focus(0xFFFFFFF0u), PlatformError);
}

// An input box read and put back through UI Automation, as the sender does where the box has
// no window of its own (here it has one, which UI Automation serves alike).
TEST_F(OwnWindow, FocusedElementsValueIsReadAndSet) {
  UiAutomation& uia = default_platform().uia();
  const std::int32_t hr = uia.co_initialize();
  ASSERT_TRUE(hr >= 0 || hr == HR_RPC_E_CHANGED_MODE) << hr;
  std::optional<UiaElement> focused;
  try {
    uia.create_client();
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    SetFocus(edit_);
    focused = uia.focused_element();
  } catch (const UiaError& e) {
    GTEST_SKIP() << "no UI Automation focus here: " << e.what();
  }
  ASSERT_TRUE(focused.has_value());
  EXPECT_EQ(focused->native_window_handle, id(edit_));
  EXPECT_EQ(uia.current_process_id(*focused), GetCurrentProcessId());
  EXPECT_EQ(uia.current_value(*focused), "typed text");
  uia.set_value(*focused, "line one\r\n");
  EXPECT_EQ(default_platform().windows().send_get_text_length(id(edit_)), 10);
}

// The integrity levels of processes: this program's and a child's of the same user read alike
// (a child started by us is never above us); a process that does not exist has none.
TEST(Integrity, LevelsOfThisProgramAndOfAChildReadAlike) {
  ProcessMemory& processes = default_platform().processes();
  const std::optional<std::uint32_t> own = processes.own_integrity_level();
  ASSERT_TRUE(own.has_value());
  EXPECT_GE(*own, INTEGRITY_LOW);
  EXPECT_LE(*own, INTEGRITY_SYSTEM);
  EXPECT_EQ(processes.process_integrity_level(GetCurrentProcessId()), own);
  const testing::ChildProcess child(program_dir() / "orvane_win32_tests.exe",
                                    {testing::CHILD_FLAG});
  EXPECT_EQ(processes.process_integrity_level(static_cast<std::uint32_t>(child.pid())), own);
  EXPECT_EQ(processes.process_integrity_level(0xFFFFFFF0u), std::nullopt);
}

TEST(Clipboard, HoldsUnicodeTextUntilReplaced) {
  Clipboard& clipboard = default_platform().clipboard();
  clipboard.set_text("Bought 5mm @ 3.93 \xE2\x80\x94 ok");
  EXPECT_EQ(clipboard.get_text(), "Bought 5mm @ 3.93 \xE2\x80\x94 ok");
  clipboard.set_text("");
  EXPECT_EQ(clipboard.get_text(), "");
}

// What we set is owned by a message-only window of ours, which answers the system's messages
// on a thread of its own: another program emptying the clipboard afterwards never waits on us.
TEST(Clipboard, OwnedByAMessageOnlyWindowOfOurs) {
  default_platform().clipboard().set_text("25-10 47- ok");
  HWND owner = GetClipboardOwner();
  ASSERT_NE(owner, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(owner, &pid);
  EXPECT_EQ(pid, GetCurrentProcessId());
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"OrvaneClipboardOwner", nullptr), owner);

  std::thread other([] {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(EmptyClipboard());  // the owner is told, and answers
    CloseClipboard();
  });
  other.join();
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_EQ(default_platform().clipboard().get_text(), "");
}

// With the buttons swapped (a left-handed user) the click is made with the logical primary
// button: injected button events are physical ones, which Windows swaps as it swaps the mouse's,
// so the physical right button is pressed (seen here before any swap, by a low-level hook). The
// held-button check reads the same button. (Wine does not swap buttons, so the window's own
// WM_LBUTTONDOWN is seen on a real Windows desk only.)
TEST(Input, ClickAndHeldButtonFollowSwappedButtons) {
  static std::vector<WPARAM> pressed;
  HHOOK hook = SetWindowsHookExW(
      WH_MOUSE_LL,
      [](int code, WPARAM message, LPARAM data) -> LRESULT {
        if (code == HC_ACTION && (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN))
          pressed.push_back(message);
        return CallNextHookEx(nullptr, code, message, data);
      },
      GetModuleHandleW(nullptr), 0);
  ASSERT_NE(hook, nullptr);
  // The hook is called through this thread's messages: the input is made on another thread
  // while this one answers them.
  auto while_pumping = [](const std::function<void()>& make_input) {
    std::atomic<bool> done{false};
    std::thread maker([&] {
      make_input();
      done = true;
    });
    MSG message;
    for (int i = 0; i < 10 || !done; ++i) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      Sleep(20);
    }
    maker.join();
  };
  auto press = [](DWORD button) {
    INPUT event{};
    event.type = INPUT_MOUSE;
    event.mi.dwFlags = button;
    SendInput(1, &event, sizeof event);
  };
  const BOOL was_swapped = SwapMouseButton(FALSE);
  Input& input = default_platform().input();
  WindowManager& windows = default_platform().windows();
  for (const bool swapped : {false, true}) {
    SwapMouseButton(swapped);
    pressed.clear();
    while_pumping([&] { input.click(Point{300, 300}); });
    EXPECT_EQ(pressed,
              std::vector<WPARAM>{swapped ? WPARAM{WM_RBUTTONDOWN} : WPARAM{WM_LBUTTONDOWN}})
        << "swapped " << swapped;

    // The physical button that is the logical primary one, held down.
    while_pumping([&] { press(swapped ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN); });
    EXPECT_TRUE(windows.is_left_button_down()) << "swapped " << swapped;
    while_pumping([&] { press(swapped ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP); });
    EXPECT_FALSE(windows.is_left_button_down()) << "swapped " << swapped;
  }
  SwapMouseButton(was_swapped);
  UnhookWindowsHookEx(hook);
}

TEST(ProcessList, HoldsThisProgram) {
  const auto list = default_platform().processes().list_processes();
  const auto me = std::find_if(list.begin(), list.end(), [](const ProcessEntry& e) {
    return e.pid == GetCurrentProcessId();
  });
  ASSERT_NE(me, list.end());
  EXPECT_EQ(base::to_lower(me->image_name), "orvane_win32_tests.exe");
}

// Initialisations counted per thread, the table asked only for running objects, every
// moniker's name readable.
void check_initialisation_and_table(ComRuntime& com) {
  EXPECT_THROW(com.uninitialize(), ComError);
  EXPECT_EQ(com.initialize(), HR_S_OK);
  EXPECT_EQ(com.initialize(), HR_S_FALSE);
  try {
    com.bind_running_file("C:\\no such folder\\book.xlsx");
    ADD_FAILURE() << "bound a file that is not open";
  } catch (const ComError& e) {
    EXPECT_EQ(e.hresult(), HR_MK_E_UNAVAILABLE) << e.what();
  }
  auto table = com.running_object_table();
  auto monikers = table->enum_running();
  auto context = com.create_bind_context();
  for (auto m = monikers->next(); m; m = monikers->next()) (void)m->display_name(*context);
  com.uninitialize();
  com.uninitialize();
  EXPECT_THROW(com.uninitialize(), ComError);
}

TEST(Com, InitialisationIsCountedAndNothingRunsUnderAnUnknownFile) {
  ComRuntime& com = default_com_runtime();
  // On a thread of its own: the test's thread keeps no initialisation behind.
  std::thread([&] {
    try {
      // Wine starts its RPC service, which keeps the table, on demand: waited for first.
      com.initialize();
      EXPECT_TRUE(eventually([&] {
        try {
          com.running_object_table()->enum_running();
          return true;
        } catch (const ComError& e) {
          if (e.hresult() != HR_RPC_S_SERVER_UNAVAILABLE) throw;
          return false;
        }
      }));
      com.uninitialize();
      check_initialisation_and_table(com);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }).join();
}

// What the workbook stand-in answers once it runs in a process of its own, bound by its file
// name as the workbook link binds it: every member the link calls, the application's own error
// codes and texts, and values of each kind carried across the process boundary.
void check_workbook_in_other_process(ComRuntime& com, const std::string& path) {
  std::shared_ptr<ExcelWorkbook> book;
  // Registered in the table once the stand-in has started; compared as the table compares file
  // names, without regard to case.
  EXPECT_TRUE(eventually([&] {
    try {
      book = com.bind_running_file(base::to_upper(path));
      return true;
    } catch (const ComError& e) {
      if (e.hresult() != HR_MK_E_UNAVAILABLE) throw;
      return false;
    }
  }));
  ASSERT_TRUE(book);
  EXPECT_EQ(book->name(), "Desk Book.xlsx");
  EXPECT_EQ(book->full_name(), path);
  EXPECT_EQ(book->worksheets_count(), 1);
  EXPECT_EQ(book->worksheets("pricing")->name(), "Pricing");
  EXPECT_EQ(book->worksheets_item(1)->name(), "Pricing");
  EXPECT_EQ(book->active_sheet()->name(), "Pricing");
  try {
    book->worksheets("Risk");
    ADD_FAILURE() << "a sheet that is not there";
  } catch (const ComError& e) {
    // The application's own code and text, as the link's missing-sheet rule reads them.
    EXPECT_EQ(e.hresult(), HR_DISP_E_BADINDEX) << e.what();
    EXPECT_EQ(e.description(), "Subscript out of range");
    EXPECT_TRUE(excel::is_sheet_missing(e)) << e.what();
  }

  auto sheet = book->worksheets("Pricing");
  EXPECT_TRUE(sheet->range_value("F7").is_empty());
  sheet->set_range_value("C7", ComValue::real(3.44));
  EXPECT_EQ(sheet->range_value("$c$7"), ComValue::real(3.44));
  EXPECT_NEAR(sheet->range_value("F7").as_double(), 10000.0, 1e-6);
  sheet->set_range_value("C7", ComValue::text("n/a"));
  EXPECT_EQ(sheet->range_value("F7"), ComValue::error(XL_ERR_VALUE));
  sheet->set_range_value("B2", ComValue::text("\xEB\xA9\x94\xEB\xAA\xA8 \xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(sheet->range_value("B2"), ComValue::text("\xEB\xA9\x94\xEB\xAA\xA8 \xC3\xA9t\xC3\xA9"));
  sheet->set_range_value("B3", ComValue::integer(-4105));
  EXPECT_EQ(sheet->range_value("B3"), ComValue::integer(-4105));
  try {
    sheet->range_value("not a cell");
    ADD_FAILURE() << "a range that is no address";
  } catch (const ComError& e) {
    EXPECT_EQ(e.hresult(), HR_XL_E_EXCEPTION) << e.what();
  }

  auto app = book->application();
  EXPECT_EQ(app->calculation(), ComValue::integer(XL_CALCULATION_AUTOMATIC));
  EXPECT_EQ(app->calculation_state(), ComValue::integer(XL_CALC_DONE));
  EXPECT_EQ(app->workbooks_count(), 1);
  EXPECT_EQ(app->workbooks_item(1)->full_name(), path);

  // The table's own walk finds it under its display name.
  auto table = com.running_object_table();
  auto monikers = table->enum_running();
  auto context = com.create_bind_context();
  bool found = false;
  for (auto m = monikers->next(); m; m = monikers->next()) {
    if (base::to_lower(m->display_name(*context)) != base::to_lower(path)) continue;
    found = true;
    EXPECT_EQ(table->get_object(*m)->name(), "Desk Book.xlsx");
  }
  EXPECT_TRUE(found);
}

// The workbook stand-in in a process of its own, in the Running Object Table under its path:
// driven by member name across processes, and seen as gone once its process has ended.
TEST(Com, WorkbookOfAnotherProcessIsBoundByFileNameAndDrivenByName) {
  const std::string path = "C:\\orvane-test\\Desk Book.xlsx";
  std::thread([&] {
    ComRuntime& com = default_com_runtime();
    try {
      com.initialize();
      std::shared_ptr<ExcelWorkbook> book;
      {
        const testing::ChildProcess standin(program_dir() / "orvane-workbook-standin.exe",
                                            {path, "Pricing", "C7", "F7"});
        check_workbook_in_other_process(com, path);
        book = com.bind_running_file(path);
      }
      // Its process ended: the handle still held and a new bind both report the workbook gone.
      EXPECT_TRUE(eventually([&] {
        try {
          book->name();
          return false;
        } catch (const ComError& e) {
          EXPECT_TRUE(excel::is_excel_gone(e)) << e.what();
          return true;
        }
      }));
      // A new bind fails too: at once, or (Wine's table keeps the entry of an ended process)
      // at the first call.
      try {
        com.bind_running_file(path)->name();
        ADD_FAILURE() << "bound the workbook of an ended process";
      } catch (const ComError& e) {
        EXPECT_TRUE(excel::is_excel_gone(e)) << e.what();
      }
      book.reset();
      com.uninitialize();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }).join();
}

// The messenger stand-in in a process of its own: its chat pane is found by process and room,
// read whole by WM_GETTEXT and by its tail through the messenger's memory. The messenger a
// trader runs is often a 32-bit program: the stand-in runs as one too (built by
// scripts/test-windows with the 32-bit compiler), and the tail read then lays out the
// text-range record and its pointers for 32 bits.
class Messenger : public ::testing::TestWithParam<const char*> {};

TEST_P(Messenger, ChatPaneIsReadAcrossProcesses) {
  const std::string program = GetParam();
  const bool is_32_bit = program.find("32") != std::string::npos;
  ASSERT_TRUE(fs::exists(program_dir() / program)) << program << " was not built";
  const testing::ChildProcess messenger(
      program_dir() / program, {"Rates desk", "alice: UST 10y 4.125 bid", "bob: 3.93 for 5mm",
                                "carol: \xC3\xA9t\xC3\xA9 done"});
  Platform& platform = default_platform();
  ProcessMemory& processes = platform.processes();
  const ProcessHandle handle =
      processes.open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, messenger.pid());
  ASSERT_NE(handle, 0u);
  bool wow64 = false;
  EXPECT_TRUE(processes.is_wow64_process(handle, &wow64));
  EXPECT_EQ(wow64, is_32_bit);
  processes.close_handle(handle);

  std::pair<Hwnd, Hwnd> found{0, 0};
  EXPECT_TRUE(eventually([&] {
    try {
      found = source::find_chat_richedit(platform, program, "rates desk");
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }));
  if (found.second != 0) {
    const auto snapshot = source::read_richedit_snapshot(platform, found.second);
    EXPECT_FALSE(snapshot.clipped);
    EXPECT_EQ(snapshot.lines,
              (std::vector<std::string>{"alice: UST 10y 4.125 bid", "bob: 3.93 for 5mm",
                                        "carol: \xC3\xA9t\xC3\xA9 done"}));
    // Only the last 20 characters: read through the messenger's memory, the first partial
    // line dropped.
    const auto tail = source::read_richedit_snapshot(platform, found.second, 20);
    EXPECT_TRUE(tail.clipped);
    EXPECT_EQ(tail.lines, (std::vector<std::string>{"carol: \xC3\xA9t\xC3\xA9 done"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Bitness, Messenger,
                         ::testing::Values("orvane-messenger-standin.exe",
                                           "orvane-messenger-standin32.exe"),
                         [](const auto& info) {
                           return std::string(info.param).find("32") != std::string::npos
                                      ? "Bits32"
                                      : "Bits64";
                         });

// Every WinHTTP error reads as words, whether or not the system carries WinHTTP's texts (Wine
// carries none): the code alone told the user nothing.
TEST(WinHttp, ErrorsAreDescribedInWords) {
  const DWORD codes[] = {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, ERROR_WINHTTP_CANNOT_CONNECT,
                         ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_SECURE_INVALID_CA, 12999};
  for (const DWORD code : codes) {
    const std::string text = win32::winhttp_message(code);
    const std::string number = "(WinHTTP error " + std::to_string(code) + ")";
    ASSERT_GE(text.size(), number.size() + 8) << text;
    EXPECT_EQ(text.substr(text.size() - number.size()), number);
  }
  // A refused connection, as the admin link reports it: words before the code.
  app::admin::AdminRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:1/api/ping";
  try {
    app::admin::send_admin_request(request);
    ADD_FAILURE() << "no error";
  } catch (const app::admin::AdminTransportError& e) {
    const std::string message = e.what();
    const std::string prefix = "sending the request: ";
    const std::size_t code = message.find("(WinHTTP error 12029)");
    ASSERT_NE(code, std::string::npos) << message;
    EXPECT_EQ(message.find(prefix), 0u) << message;
    EXPECT_GT(code, prefix.size() + 8) << message;
  }
}

// The user's proxy (Internet Options, as Windows stores it: the connection settings record)
// is followed: a request for a host that only the proxy knows arrives at the proxy, in its
// absolute form, and the proxy's answer comes back.
class UserProxySetting {
 public:
  explicit UserProxySetting(const std::string& proxy) {
    RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    DWORD size = 0;
    if (RegQueryValueExW(key_, VALUE, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      saved_.resize(size);
      RegQueryValueExW(key_, VALUE, nullptr, nullptr, saved_.data(), &size);
      had_value_ = true;
    }
    // Version, change counter, flags (direct | through a proxy), then the proxy, the bypass
    // list and the configuration script's address, each a length and its bytes.
    std::vector<BYTE> record;
    auto add_number = [&record](DWORD n) {
      for (int i = 0; i < 4; ++i) record.push_back(static_cast<BYTE>(n >> (8 * i)));
    };
    auto add_text = [&](const std::string& text) {
      add_number(static_cast<DWORD>(text.size()));
      record.insert(record.end(), text.begin(), text.end());
    };
    add_number(0x46);
    add_number(1);
    add_number(0x1 | 0x2);
    add_text(proxy);
    add_text("");
    add_text("");
    record.resize(record.size() + 32, 0);
    RegSetValueExW(key_, VALUE, 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size()));
  }
  ~UserProxySetting() {
    if (had_value_)
      RegSetValueExW(key_, VALUE, 0, REG_BINARY, saved_.data(), static_cast<DWORD>(saved_.size()));
    else
      RegDeleteValueW(key_, VALUE);
    RegCloseKey(key_);
  }

 private:
  static constexpr const wchar_t* KEY =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* VALUE = L"DefaultConnectionSettings";
  HKEY key_ = nullptr;
  std::vector<BYTE> saved_;
  bool had_value_ = false;
};

TEST(WinHttp, RequestsGoThroughTheUsersProxy) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  listen(listener, 1);
  std::string request_line;
  std::thread proxy([&] {
    SOCKET client = accept(listener, nullptr, nullptr);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    request_line = head.substr(0, head.find("\r\n"));
    const char answer[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nproxied!";
    send(client, answer, sizeof answer - 1, 0);
    closesocket(client);
  });

  const UserProxySetting setting("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  app::admin::AdminRequest request;
  request.method = "GET";
  request.url = "http://admin.invalid/api/ping";
  std::string body;
  try {
    body = app::admin::send_admin_request(request).body;
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    closesocket(listener);  // ends the proxy's wait
  }
  proxy.join();
  closesocket(listener);
  WSACleanup();
  EXPECT_EQ(body, "proxied!");
  // The absolute form, with or without the default port.
  EXPECT_TRUE(request_line == "GET http://admin.invalid/api/ping HTTP/1.1" ||
              request_line == "GET http://admin.invalid:80/api/ping HTTP/1.1")
      << request_line;
}

}  // namespace
}  // namespace orvane::platform

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == orvane::testing::CHILD_FLAG) {
    Sleep(INFINITE);
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == orvane::platform::HOLD_FLAG) {
    // Opens the file for reading without delete sharing, says so in the marker file, holds it
    // for the time given, and ends.
    const std::filesystem::path path = orvane::base::path_from_utf8(argv[2]);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    orvane::base::write_file(orvane::base::path_from_utf8(argv[4]), "");
    Sleep(static_cast<DWORD>(std::stoi(argv[3])));
    CloseHandle(file);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == orvane::testing::STOP_SIGNAL_CHILD_FLAG)
    return orvane::testing::run_stop_signal_child(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

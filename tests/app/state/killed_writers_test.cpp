// Writers killed mid-write (SIGKILL, real processes) leave their temporary files behind; the
// next write of the same target removes them, and no copy of the secret-protection key outlives
// the process that was creating it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "app/state/temp_data_dir.h"
#include "base/bytes.h"
#include "platform/secret_protection.h"
#include "support/sample_profile.h"

namespace orvane::app::state {
namespace {

namespace fs = std::filesystem;

struct Writer {
  const char* name;
  std::function<fs::path()> target;
  std::function<void()> write;  // one whole write of the target
};

class KilledWritersTest : public orvane::testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    unsetenv("XDG_DATA_HOME");
  }

  // The temporary siblings of `target` in its folder.
  static std::vector<std::string> temp_files(const fs::path& target) {
    std::vector<std::string> out;
    const std::string prefix = target.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(".tmp")) out.push_back(name);
    }
    return out;
  }

  // Starts a process that writes over and over, kills it as soon as one of its temporary files
  // is there, and repeats until a kill has left one behind. Returns the files left.
  static std::vector<std::string> kill_mid_write(const Writer& w) {
    const fs::path target = w.target();
    for (int trial = 0; trial < 200; ++trial) {
      const pid_t child = ::fork();
      if (child < 0) return {};
      if (child == 0) {
        try {
          for (;;) w.write();
        } catch (...) {
        }
        ::_exit(1);
      }
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (temp_files(target).empty() && std::chrono::steady_clock::now() < give_up) {
      }
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (!WIFSIGNALED(status)) {
        ADD_FAILURE() << w.name << ": the writer stopped by itself";
        return {};
      }
      if (auto left = temp_files(target); !left.empty()) return left;
    }
    return {};
  }
};

TEST_F(KilledWritersTest, NextWriteRemovesTheirTemporaryFiles) {
  TraderProfile profile = orvane::testing::valid_profile();
  identity::DeviceRecord device = identity::load_or_create_device();
  RuntimeStatus status;
  const fs::path key = root / "home" / ".local" / "share" / "orvane" / "secret-protection.key";
  const base::Bytes secret = {1, 2, 3};

  const Writer writers[] = {
      {"status", [] { return runtime_status_path(); }, [&] { write_runtime_status(status); }},
      {"profile", [] { return profile_path(); }, [&] { save_profile_raw(profile); }},
      {"identity", [] { return device_path(); }, [&] { identity::save_device(device); }},
      {"audit upload status", [] { return audit_upload_status_path(); },
       [] {
         write_audit_upload_status(base::Json{{"ok", true}});
       }},
      // The key is created once; each round here removes it, so every round creates it anew.
      {"secret-protection key", [&] { return key; },
       [&] {
         fs::remove(key);
         platform::protect_for_user(secret, "test");
       }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const std::vector<std::string> left = kill_mid_write(w);
    ASSERT_FALSE(left.empty()) << "no kill landed mid-write";
    w.write();
    EXPECT_EQ(temp_files(w.target()), std::vector<std::string>{});
  }

  // A creator killed after placing the key but before removing its copy: the key is there, so
  // nobody creates it again; its next use removes the copy.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  fs::path copy = key;
  copy += "." + std::to_string(ended) + "-0001-1.tmp";
  fs::copy_file(key, copy);
  platform::protect_for_user(secret, "test");
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace orvane::app::state

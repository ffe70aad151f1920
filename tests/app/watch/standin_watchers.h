// Stand-in watcher programs for the tests of the watcher control: small shell scripts started in
// place of `orvane --run-profile`, which find the stop flag through STANDIN_FLAG. Every process a
// test started is killed when the test ends, so none outlives it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "platform/process_control.h"

namespace orvane::testing {

class StandinWatchers {
 public:
  ~StandinWatchers() { kill_all(); }

  // Writes an executable shell script DIR/NAME running BODY; its path.
  static std::string script(const std::filesystem::path& dir, const std::string& name,
                            const std::string& body) {
    const std::filesystem::path path = dir / name;
    base::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  // Runs until the stop flag appears, then leaves the mark "ended-on-flag" in its working
  // folder and ends.
  static std::string polite(const std::filesystem::path& dir) {
    return script(
        dir, "polite.sh",
        "while [ ! -e \"$STANDIN_FLAG\" ]; do sleep 0.02; done; : > \"$PWD/ended-on-flag\"");
  }

  // Remembers PID for the clean-up; returns it.
  int track(int pid) {
    spawned_.push_back(pid);
    return pid;
  }
  void kill_all() {
    platform::ProcessControl& pc = platform::default_process_control();
    for (int pid : spawned_) {
      if (!pc.alive(pid)) continue;
      try {
        pc.open(pid)->kill();
      } catch (const platform::ProcessError&) {
      }
    }
    spawned_.clear();
  }

 private:
  std::vector<int> spawned_;
};

}  // namespace orvane::testing

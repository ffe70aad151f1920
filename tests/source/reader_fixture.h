// Test fixtures for the chat readers: an in-process simulated desktop with helpers to open the
// messenger's windows, and a record of the process-memory calls made through it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "simdesk/desk_fixture.h"
#include "source/common.h"

namespace orvane::source::testing {

using base::Json;
using platform::Hwnd;

// The message of the E that `f` throws, or "(no error)".
template <class E = SourceReaderError, class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no error)";
}

inline std::vector<std::string> texts(const std::vector<SourceLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// Forwards every process-memory call to the simulated desktop and notes what was asked.
class RecordingProcessMemory : public platform::ProcessMemory {
 public:
  explicit RecordingProcessMemory(platform::ProcessMemory& inner) : inner_(inner) {}
  struct Write {
    std::uint64_t address;
    std::vector<std::uint8_t> data;
  };
  std::vector<std::uint32_t> opened_access;
  std::vector<std::size_t> alloc_sizes;
  std::vector<std::uint64_t> blocks;
  std::vector<Write> writes;
  std::vector<std::size_t> read_sizes;

  std::vector<platform::ProcessEntry> list_processes() override { return inner_.list_processes(); }
  platform::ProcessHandle open_process(std::uint32_t access, bool inherit,
                                       std::uint32_t pid) override {
    opened_access.push_back(access);
    return inner_.open_process(access, inherit, pid);
  }
  bool is_wow64_process(platform::ProcessHandle p, bool* wow64) override {
    return inner_.is_wow64_process(p, wow64);
  }
  std::uint64_t virtual_alloc_ex(platform::ProcessHandle p, std::uint64_t address, std::size_t size,
                                 std::uint32_t type, std::uint32_t protection) override {
    alloc_sizes.push_back(size);
    auto block = inner_.virtual_alloc_ex(p, address, size, type, protection);
    blocks.push_back(block);
    return block;
  }
  bool write_process_memory(platform::ProcessHandle p, std::uint64_t address, const void* data,
                            std::size_t size, std::size_t* written) override {
    const auto* b = static_cast<const std::uint8_t*>(data);
    writes.push_back(Write{address, std::vector<std::uint8_t>(b, b + size)});
    return inner_.write_process_memory(p, address, data, size, written);
  }
  bool read_process_memory(platform::ProcessHandle p, std::uint64_t address, void* out,
                           std::size_t size, std::size_t* read) override {
    read_sizes.push_back(size);
    return inner_.read_process_memory(p, address, out, size, read);
  }
  bool virtual_free_ex(platform::ProcessHandle p, std::uint64_t address, std::size_t size,
                       std::uint32_t type) override {
    return inner_.virtual_free_ex(p, address, size, type);
  }
  std::optional<std::uint32_t> process_integrity_level(std::uint32_t pid) override {
    return inner_.process_integrity_level(pid);
  }
  std::optional<std::uint32_t> own_integrity_level() override {
    return inner_.own_integrity_level();
  }
  bool close_handle(platform::ProcessHandle h) override { return inner_.close_handle(h); }

 private:
  platform::ProcessMemory& inner_;
};

// The simulated desktop's platform with its process-memory calls recorded.
class RecordingPlatform : public platform::Platform {
 public:
  explicit RecordingPlatform(platform::Platform& inner)
      : inner_(inner), memory(inner.processes()) {}
  platform::WindowManager& windows() override { return inner_.windows(); }
  platform::ProcessMemory& processes() override { return memory; }
  platform::UiAutomation& uia() override { return inner_.uia(); }
  platform::Input& input() override { return inner_.input(); }
  platform::Clipboard& clipboard() override { return inner_.clipboard(); }
  platform::Clock& clock() override { return inner_.clock(); }

 private:
  platform::Platform& inner_;

 public:
  RecordingProcessMemory memory;
};

// A desktop in this process, with the messenger's windows scripted through its requests.
class ReaderDesk : public simdesk::testing::DeskFixture {
 public:
  ReaderDesk() : recorded(platform) {}

  // The messenger's chat window (a pane of about 780 x 356 pixels and an input box).
  Json open_messenger(const std::string& title, int bits = 64) {
    return call("desktop.open_messenger", {{"title", title}, {"bits", bits}});
  }
  // A window of the messenger's process (started on first use) with the given children.
  Json open_window(const std::string& title, Json children, bool visible = true) {
    Json args{{"title", title}, {"children", std::move(children)}, {"visible", visible}};
    if (messenger_pid != 0)
      args["pid"] = messenger_pid;
    else
      args["image"] = "VelmoMessenger.exe";
    Json r = call("desktop.open_window", args);
    messenger_pid = r["pid"].get<std::uint32_t>();
    return r;
  }
  static Json pane(const char* cls, int width, int height, bool visible = true) {
    return Json{{"class", cls},
                {"rect", {100, 100, 100 + width, 100 + height}},
                {"visible", visible},
                {"uia_type", "Document"},
                {"role", "chat_pane"}};
  }
  void set_pane_text(Hwnd pane, const std::string& text) {
    call("desktop.set_window", {{"hwnd", pane}, {"text", text}});
  }
  Json stats() { return call("stats")["desktop"]; }
  void expect_nothing_held() {
    Json s = stats();
    EXPECT_EQ(s["open_handles"], 0);
    EXPECT_EQ(s["remote_allocations"], 0);
  }

  std::uint32_t messenger_pid = 0;
  RecordingPlatform recorded;
};

}  // namespace orvane::source::testing

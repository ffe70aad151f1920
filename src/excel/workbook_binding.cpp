#include "excel/workbook_binding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "excel/errors.h"
#include "platform/environment.h"

namespace orvane::excel {
namespace {

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

std::string backslashed(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// A Windows path taken apart: its drive ("C:" or "\\server\share", backslashed), whether a
// root separator follows it, and its components (empty ones dropped).
struct WindowsPath {
  std::string drive;
  bool rooted = false;
  std::vector<std::string> parts;
};

WindowsPath split_windows_path(std::string_view text) {
  WindowsPath p;
  std::size_t i = 0;
  if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1]) &&
      (text.size() == 2 || !is_sep(text[2]))) {
    // \\server\share: the share belongs to the drive.
    std::size_t end = 2;
    for (int seps = 0; end < text.size(); ++end) {
      if (is_sep(text[end]) && ++seps == 2) break;
    }
    p.drive = backslashed(text.substr(0, end));
    p.rooted = true;
    i = end;
  } else if (text.size() >= 2 && text[1] == ':' &&
             std::isalpha(static_cast<unsigned char>(text[0]))) {
    p.drive = std::string(text.substr(0, 2));
    i = 2;
  }
  if (i < text.size() && is_sep(text[i])) p.rooted = true;
  while (i < text.size()) {
    while (i < text.size() && is_sep(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_sep(text[i])) ++i;
    if (i > start) p.parts.emplace_back(text.substr(start, i - start));
  }
  return p;
}

std::string join_windows_path(const WindowsPath& p) {
  std::string out = p.drive;
  if (p.rooted && (out.empty() || out.back() != '\\')) out += '\\';
  for (std::size_t k = 0; k < p.parts.size(); ++k) {
    if (k > 0) out += '\\';
    out += p.parts[k];
  }
  return out;
}

// A leading tilde replaced by the home folder ("~user" by that user's folder beside it).
std::string expand_tilde(std::string_view text, const PathContext& paths) {
  if (text.empty() || text[0] != '~') return std::string(text);
  std::size_t end = 1;
  while (end < text.size() && !is_sep(text[end])) ++end;
  if (!paths.home || paths.home->empty()) {
    throw base::OSError(ENOENT, "Could not determine home directory.");
  }
  std::string home = backslashed(*paths.home);
  const std::string_view user = text.substr(1, end - 1);
  if (!user.empty()) {
    WindowsPath h = split_windows_path(home);
    if (h.parts.empty() || h.parts.back() != user) {
      if (!h.parts.empty()) h.parts.pop_back();
      h.parts.emplace_back(user);
    }
    home = join_windows_path(h);
  }
  return home + std::string(text.substr(end));
}

// The absolute form against the current folder, with "." and ".." components resolved.
std::string absolute_windows_path(std::string_view text, const PathContext& paths) {
  WindowsPath p = split_windows_path(text);
  const bool unc = p.drive.size() > 2;
  if (!unc && !(p.rooted && !p.drive.empty())) {
    WindowsPath cwd = split_windows_path(backslashed(paths.current_dir));
    const bool same_drive = p.drive.empty() || base::to_lower(p.drive) == base::to_lower(cwd.drive);
    if (p.rooted) {
      p.drive = cwd.drive;
    } else if (same_drive) {
      cwd.parts.insert(cwd.parts.end(), p.parts.begin(), p.parts.end());
      p.parts = std::move(cwd.parts);
      p.drive = cwd.drive;
      p.rooted = cwd.rooted;
    } else {
      p.rooted = true;  // another drive's folder is unknown: take its root
    }
  }
  std::vector<std::string> parts;
  for (auto& part : p.parts) {
    if (part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part == ".." && p.rooted) {
      continue;  // nothing above the root
    } else {
      parts.push_back(std::move(part));
    }
  }
  p.parts = std::move(parts);
  return join_windows_path(p);
}

// The last component of a Windows path; a drive and trailing separators belong to none.
std::string last_component(std::string_view text) {
  WindowsPath p = split_windows_path(text);
  std::erase(p.parts, ".");
  return p.parts.empty() ? std::string() : p.parts.back();
}

// The matching rule on an already stripped, non-empty configured text.
bool matches(const std::string& configured, std::string_view wb_name, std::string_view wb_full_name,
             const PathContext& paths) {
  const std::string cfg_lower = base::to_lower(backslashed(configured));
  const std::string cfg_resolved = base::to_lower(resolved_path(configured, paths));
  const std::string file_name = base::to_lower(last_component(configured));
  const std::string name_lower = base::to_lower(base::strip(wb_name));
  const std::string full_norm = base::to_lower(backslashed(base::strip(wb_full_name)));
  if (!full_norm.empty() && (full_norm == cfg_lower || full_norm == cfg_resolved)) return true;
  if (!file_name.empty() && name_lower == file_name) return true;
  return name_lower.ends_with(cfg_lower);
}

// The display name stripped, when it names a workbook that matches; nullopt otherwise.
std::optional<std::string> matching_display_name(const std::string& configured,
                                                 std::string_view display_name,
                                                 const PathContext& paths) {
  std::string name = base::strip(display_name);
  if (configured.empty() || name.empty() || name[0] == '!') return std::nullopt;
  if (!matches(configured, last_component(name), name, paths)) return std::nullopt;
  return name;
}

std::optional<std::string> env(const char* name) {
  auto value = platform::environment_variable(name);
  if (value && !value->empty()) return value;
  return std::nullopt;
}

}  // namespace

std::string resolved_path(std::string_view configured, const PathContext& paths) {
  return absolute_windows_path(expand_tilde(configured, paths), paths);
}

PathContext process_path_context() {
  PathContext paths;
  paths.home = env("USERPROFILE");
  if (!paths.home) {
    auto drive = env("HOMEDRIVE");
    auto path = env("HOMEPATH");
    if (path) paths.home = drive.value_or("") + *path;
  }
  if (!paths.home) paths.home = env("HOME");
  std::error_code ec;
  paths.current_dir = std::filesystem::current_path(ec).string();
  return paths;
}

bool workbook_matches_open(std::string_view config_workbook, std::string_view wb_name,
                           std::string_view wb_full_name, const PathContext& paths) {
  const std::string configured = base::strip(config_workbook);
  if (configured.empty()) return false;
  return matches(configured, wb_name, wb_full_name, paths);
}

std::vector<std::string> workbook_bind_paths(std::string_view config_workbook,
                                             const PathContext& paths) {
  const std::string configured = base::strip(config_workbook);
  std::vector<std::string> out;
  auto add = [&out](std::string_view path) {
    std::string normalized = backslashed(path);
    if (normalized.empty() || std::find(out.begin(), out.end(), normalized) != out.end()) return;
    out.push_back(std::move(normalized));
  };
  if (configured.empty()) return out;
  add(configured);
  add(resolved_path(configured, paths));
  return out;
}

std::vector<std::string> rot_names_matching_workbook(std::string_view config_workbook,
                                                     const std::vector<std::string>& display_names,
                                                     const PathContext& paths) {
  const std::string configured = base::strip(config_workbook);
  std::vector<std::string> out;
  for (const auto& display_name : display_names) {
    if (auto name = matching_display_name(configured, display_name, paths)) {
      out.push_back(std::move(*name));
    }
  }
  return out;
}

std::shared_ptr<platform::ExcelWorkbook> pick_matching_workbook(
    std::string_view config_workbook, const std::vector<WorkbookCandidate>& candidates,
    const PathContext& paths) {
  for (const auto& c : candidates) {
    if (workbook_matches_open(config_workbook, c.name, c.full_name, paths)) return c.workbook;
  }
  throw ExcelDisconnected(not_open_message(config_workbook));
}

std::pair<std::string, std::string> workbook_identity(platform::ExcelWorkbook& wb) {
  std::string name = wb.name();
  try {
    return {name, wb.full_name()};
  } catch (const std::exception& e) {
    throw ExcelBridgeError(
        "Failed to read FullName for workbook " + base::quote_text(name) + ": " + e.what(),
        std::current_exception());
  }
}

std::shared_ptr<platform::ExcelWorkbook> bind_open_workbook(std::string_view workbook_name,
                                                            platform::ComRuntime& com,
                                                            const PathContext& paths) {
  com.initialize();
  const std::string configured = base::strip(workbook_name);
  if (configured.empty()) throw ExcelDisconnected("Workbook path is empty");
  std::exception_ptr last_exc;

  // The bound object when it is the configured workbook; a failure other than the link's own
  // becomes the last error. The link's own errors (an unreadable FullName) end the search.
  auto try_candidate = [&](auto&& bind) -> std::shared_ptr<platform::ExcelWorkbook> {
    try {
      std::shared_ptr<platform::ExcelWorkbook> wb = bind();
      if (!wb) return nullptr;
      auto [name, full_name] = workbook_identity(*wb);
      if (matches(configured, name, full_name, paths)) return wb;
    } catch (const ExcelBridgeError&) {
      throw;
    } catch (const std::exception&) {
      last_exc = std::current_exception();
    }
    return nullptr;
  };

  // Stage 1: each candidate path, looked up as a running file.
  for (const auto& path : workbook_bind_paths(configured, paths)) {
    if (auto wb = try_candidate([&] { return com.bind_running_file(path); })) return wb;
  }

  // Stage 2: the table's own monikers whose display names match.
  try {
    auto rot = com.running_object_table();
    auto monikers = rot->enum_running();
    auto context = com.create_bind_context();
    std::vector<std::shared_ptr<platform::Moniker>> matching;
    while (auto moniker = monikers->next()) {
      std::string display_name;
      try {
        display_name = moniker->display_name(*context);
      } catch (const std::exception&) {
        continue;  // a moniker that cannot name itself is left out
      }
      if (matching_display_name(configured, display_name, paths)) {
        matching.push_back(std::move(moniker));
      }
    }
    monikers.reset();
    context.reset();
    for (auto& moniker : matching) {
      auto wb = try_candidate([&] { return rot->get_object(*moniker); });
      moniker.reset();
      if (wb) return wb;
    }
  } catch (const ExcelBridgeError&) {
    throw;
  } catch (const std::exception&) {
    last_exc = std::current_exception();
  }
  throw ExcelDisconnected(not_open_message(configured), last_exc);
}

}  // namespace orvane::excel

// Finding the open workbook that a trader profile names, and binding its automation object.
//
// The configured text may be a bare file name, a relative or absolute Windows path, with either
// separator, in any letter case, or begin with a tilde. Paths are read the Windows way by our
// own code on every platform: drive prefixes (C:, \\server\share), both separators, the home
// folder for a leading tilde, full Unicode lower-casing.
//
// Matching rule (workbook_matches_open), for the configured text stripped of white space:
//   empty text: no match; else a match when the workbook's full name equals the configured
//   text or its resolved absolute path (case and separators ignored), or its name equals the
//   configured path's file name (any folder), or its name ends with the configured text.
//
// Binding (bind_open_workbook) only ever reaches objects that already run; the configured text
// is outside input and is never handed to the COM runtime as a moniker display name, which
// could name any class and start a program:
//   1. each candidate path (workbook_bind_paths) is looked up as a file name in the Running
//      Object Table;
//   2. the table is walked, and the monikers it lists whose display names match are bound.
// A bound object is kept only when its own Name and FullName match. A failing candidate is
// remembered and the search goes on; nothing matching gives ExcelDisconnected "Workbook
// '<configured>' is not open in Excel" with the last failure as its cause. An unreadable
// FullName ends the search with ExcelBridgeError at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com.h"

namespace orvane::excel {

// Where relative paths and a leading tilde point.
struct PathContext {
  std::optional<std::string> home;  // the user's home folder; nullopt when it cannot be found
  std::string current_dir;          // the process's current folder
};
// From the process: USERPROFILE, else HOMEDRIVE and HOMEPATH, else HOME; the current folder.
PathContext process_path_context();

// Expanding a tilde without a home folder throws base::OSError ("Could not determine home
// directory.") from resolved_path and the three operations below.

// A workbook path made absolute the Windows way: a leading tilde expanded, then taken against
// the current folder, "." and ".." removed. Nothing is looked up on disk.
std::string resolved_path(std::string_view configured, const PathContext& paths);

bool workbook_matches_open(std::string_view config_workbook, std::string_view wb_name,
                           std::string_view wb_full_name,
                           const PathContext& paths = process_path_context());

// The texts to bind, in order: the configured text with forward slashes turned into
// backslashes, then its resolved absolute path when that differs in anything (letter case
// included). Empty for an empty text.
std::vector<std::string> workbook_bind_paths(std::string_view config_workbook,
                                             const PathContext& paths = process_path_context());

// The display names (stripped, in input order) that match, judged by their last path
// component as the name and the whole name as the full name. Empty names and names beginning
// with "!" (applications registered by class) never match.
std::vector<std::string> rot_names_matching_workbook(
    std::string_view config_workbook, const std::vector<std::string>& display_names,
    const PathContext& paths = process_path_context());

struct WorkbookCandidate {
  std::string name;
  std::string full_name;
  std::shared_ptr<platform::ExcelWorkbook> workbook;
};
// The workbook of the first matching candidate; ExcelDisconnected naming the text exactly as
// passed when none matches.
std::shared_ptr<platform::ExcelWorkbook> pick_matching_workbook(
    std::string_view config_workbook, const std::vector<WorkbookCandidate>& candidates,
    const PathContext& paths = process_path_context());

// (Name, FullName). A failing Name read passes through; a failing FullName read becomes
// ExcelBridgeError "Failed to read FullName for workbook '<name>': <error>".
std::pair<std::string, std::string> workbook_identity(platform::ExcelWorkbook& wb);

// Initialises COM on the calling thread (never undone here; a failure passes through), then
// binds as described above. ExcelDisconnected "Workbook path is empty" for a blank text. The
// caller owns the returned object.
std::shared_ptr<platform::ExcelWorkbook> bind_open_workbook(
    std::string_view workbook_name, platform::ComRuntime& com = platform::default_com_runtime(),
    const PathContext& paths = process_path_context());

}  // namespace orvane::excel

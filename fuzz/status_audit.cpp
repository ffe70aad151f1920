// The runtime status and audit readers over arbitrary file bytes: neither fails on content.
// A status that reads writes and reads back the same; every audit record is an object, a cursor
// selects the records after the first one that carries it, and a reader started at a record's
// line reads on as the first reader did.
// Input: one byte choosing the reader, then the file's bytes.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/state/audit.h"
#include "app/state/runtime_status.h"
#include "base/file.h"
#include "base/json.h"
#include "fuzz_input.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t choice = in.byte();
  const auto dir = fuzz::scratch_dir();
  if (choice % 2 == 0) {
    const auto file = dir / "runtime_status.json";
    base::write_file(file, in.rest());
    app::state::RuntimeStatus status = app::state::read_runtime_status(file);
    const auto copy = dir / "status_copy.json";
    app::state::write_runtime_status(status, copy);
    const std::string written = base::dump_json(status.to_dict(), base::AUDIT_LAYOUT);
    fuzz::require(base::dump_json(app::state::read_runtime_status(copy).to_dict(),
                                  base::AUDIT_LAYOUT) == written,
                  "a status reads back as written");
  } else {
    // The first line names a cursor when it starts with '#'.
    std::optional<std::string> after_id;
    if (!in.rest().empty() && in.rest().front() == '#') {
      after_id = std::string(in.text_until('\n').substr(1));
    }
    const auto file = dir / "audit.jsonl";
    base::write_file(file, in.rest());
    app::state::AuditReader reader = app::state::iter_audit(file, after_id);
    std::vector<std::string> seen;  // each record's text
    while (auto record = reader.next()) {
      fuzz::require(record->is_object(), "records are objects");
      seen.push_back(base::dump_json(*record, base::AUDIT_LAYOUT));
    }
    // With a cursor: the records after the first one whose event_id is the cursor, as a reader
    // that decodes every line finds them; the cursor counts as found exactly when one carries it.
    if (after_id) {
      app::state::AuditReader all = app::state::iter_audit(file);
      std::vector<std::string> after;
      bool found = false;
      while (auto record = all.next()) {
        if (found) {
          after.push_back(base::dump_json(*record, base::AUDIT_LAYOUT));
          continue;
        }
        const auto id = record->find("event_id");
        found = id != record->end() && id->is_string() && id->get<std::string>() == *after_id;
      }
      fuzz::require(reader.cursor_found() == found, "the cursor is found where a record has it");
      fuzz::require(after.size() == seen.size(), "the records after the cursor's first record");
      for (std::size_t i = 0; i < after.size(); ++i)
        fuzz::require(after[i] == seen[i], "the records after the cursor's first record");
    }
  }
  return 0;
}

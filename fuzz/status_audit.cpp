// The runtime status and audit readers over arbitrary file bytes: neither fails on content.
// A status that reads writes and reads back the same; every audit record is an object.
// Input: one byte choosing the reader, then the file's bytes.
#include <cstdint>
#include <string>

#include "app/audit.h"
#include "app/runtime_status.h"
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
    app::RuntimeStatus status = app::read_runtime_status(file);
    const auto copy = dir / "status_copy.json";
    app::write_runtime_status(status, copy);
    const std::string written = base::dump_json(status.to_dict(), base::AUDIT_LAYOUT);
    fuzz::require(
        base::dump_json(app::read_runtime_status(copy).to_dict(), base::AUDIT_LAYOUT) == written,
        "a status reads back as written");
  } else {
    // The first line names a cursor when it starts with '#'.
    std::optional<std::string> after_id;
    if (!in.rest().empty() && in.rest().front() == '#') {
      after_id = std::string(in.text_until('\n').substr(1));
    }
    const auto file = dir / "audit.jsonl";
    base::write_file(file, in.rest());
    app::AuditReader reader = app::iter_audit(file, after_id);
    while (auto record = reader.next()) {
      fuzz::require(record->is_object(), "records are objects");
    }
  }
  return 0;
}

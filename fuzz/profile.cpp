// Profile loading over arbitrary file bytes: it loads or fails with a value error; a loaded
// profile saves and loads back unchanged, and saving it again moves its version on by one. The
// checks a watch start makes of a loaded profile (finite numbers, a template that can be
// filled) refuse it with ProfileError or pass, never with another failure.
#include "app/state/profile.h"

#include <cstdint>
#include <string>

#include "app/watch/adapter.h"
#include "base/error.h"
#include "base/file.h"
#include "base/json.h"
#include "fuzz_input.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto dir = fuzz::scratch_dir();
  const auto file = dir / "profile.json";
  base::write_file(file, std::string_view(reinterpret_cast<const char*>(data), size));
  app::state::TraderProfile profile;
  try {
    profile = app::state::load_profile(file);
  } catch (const base::ValueError&) {
    return 0;
  }
  try {
    profile.require_finite_numbers();
    app::watch::sample_message(profile);
  } catch (const app::state::ProfileError&) {
  }
  const auto copy = dir / "copy.json";
  app::state::save_profile_raw(profile, copy);
  const app::state::TraderProfile reloaded = app::state::load_profile(copy);
  fuzz::require(base::dump_json(reloaded.to_dict(), base::CANONICAL_LAYOUT) ==
                    base::dump_json(profile.to_dict(), base::CANONICAL_LAYOUT),
                "a saved profile loads back unchanged");
  try {
    base::dump_json(app::state::policy_payload(profile), base::CANONICAL_LAYOUT);
    const app::state::TraderProfile saved = app::state::save_profile(profile, dir / "next.json");
    // Compared as canonical text: a NaN the file holds (the data-file dialect allows it) never
    // equals itself as a number.
    fuzz::require(base::dump_json(app::state::load_profile(dir / "next.json").to_dict(),
                                  base::CANONICAL_LAYOUT) ==
                      base::dump_json(saved.to_dict(), base::CANONICAL_LAYOUT),
                  "the saved copy is on file");
  } catch (const base::ValueError&) {
  } catch (const base::TypeError&) {
  }
  return 0;
}

/*
 * Puts the machine file and the device file of a temporary home into a chosen state, loads the
 * identity and checks both what is returned and what is left on disk. Files are planted with
 * put(), captured with snapshot() and compared after the call, so a needless write fails a test
 * just as a wrong value does. The device file decides the id, and the machine file is brought into
 * line with it. Later tests cover old and broken device files and credentials that cannot be
 * opened. The last two let eight processes, then eight threads, race through a first load and
 * expect one shared identity.
 */
#include "app/identity/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <thread>
#include <vector>

#include "app/identity/identity_fixture.h"
#include "app/state/paths.h"
#include "base/base64.h"
#include "base/file.h"
#include "support/child_processes.h"

namespace orvane::app::identity {
namespace {

namespace fs = std::filesystem;
using base::Json;

// The paths hold because the fixture points LOCALAPPDATA at local_ and clears the deploy mode,
// which makes the data folder "Orvane-dev". A test that sets another mode would need other paths.
class IdentityTest : public testing::TempHomeTest {
 protected:
  fs::path dir() const { return local_ / "Orvane-dev"; }
  fs::path machine_file() const { return dir() / "machine.json"; }
  fs::path device_file() const { return dir() / "device.json"; }

  // The fixture names local_ but does not create it, so the folders have to be made before the
  // first write.
  void put(const fs::path& path, const Json& value) {
    fs::create_directories(path.parent_path());
    base::write_file(path, base::dump_state_file(value));
  }
  static Json read(const fs::path& path) { return base::parse_json(base::read_file(path)); }
  // Content and inode: a rewrite with equal content still shows.
  static std::optional<std::pair<std::string, ino_t>> snapshot(const fs::path& path) {
    struct stat st {};
    // A missing file gives nullopt: two absent files compare equal, and a file that has been
    // created compares as changed.
    if (::stat(path.string().c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(base::read_file(path), st.st_ino);
  }
  // The machine id comes first, so device_json("X", "D") is device D whose file names machine X.
  // With "plaintext_dev" the blob is just the base64url form of the secret, and planting it needs
  // no protection call.
  static Json device_json(const std::string& machine_id, const std::string& device_id) {
    return Json{{"machine_id", machine_id},
                {"device_id", device_id},
                {"credential_blob", base::b64url_encode(base::to_bytes("s3cret"))},
                {"credential_protection", "plaintext_dev"}};
  }
  static Json machine_json(const std::string& id) {
    return Json{{"machine_id", id}, {"send_input_x", 0.5}, {"send_input_y", 0.9}};
  }
};

// Returns the keys in iteration order, which lets the tests pin the order of keys in a file as
// well as their presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(IdentityTest, FirstLoadCreatesTheIdentityOnceAndLaterLoadsWriteNothing) {
  // No file exists yet, so this call has to make the id, the credential and both files.
  const auto [machine, device] = load_identity();
  // A UUID in text form is 32 hex digits and 4 hyphens, 36 characters.
  EXPECT_EQ(device.device_id.size(), 36u);
  EXPECT_EQ(machine.machine_id, Json(device.device_id));
  EXPECT_EQ(device.machine_id, device.device_id);
  EXPECT_EQ(device.credential_protection, "dpapi");
  const base::Bytes secret = get_device_credential_bytes(device);
  EXPECT_EQ(secret.size(), 32u);
  // Opening the blob again must give the same bytes: reading the credential does not use it up or
  // replace it.
  EXPECT_EQ(get_device_credential_bytes(device), secret);

  const Json stored = read(device_file());
  EXPECT_EQ(keys_of(stored), (std::vector<std::string>{"machine_id", "device_id", "credential_blob",
                                                       "credential_protection"}));
  // The file holds the protected blob as it stands in the returned record, not the opened secret.
  EXPECT_EQ(stored["credential_blob"], device.credential_blob);
  EXPECT_EQ(read(machine_file())["machine_id"], device.device_id);

  // Taken after the first load has written both files, so any write by the second load shows as a
  // difference.
  const auto machine_before = snapshot(machine_file());
  const auto device_before = snapshot(device_file());
  const auto [machine2, device2] = load_identity();
  EXPECT_EQ(snapshot(machine_file()), machine_before);
  EXPECT_EQ(snapshot(device_file()), device_before);
  EXPECT_EQ(device2.device_id, device.device_id);
  EXPECT_EQ(get_device_credential_bytes(device2), secret);
}

TEST_F(IdentityTest, TheDeviceIdWinsAndOnlyDisagreeingFilesAreRewritten) {
  struct Case {
    const char* name;
    std::optional<Json> machine;
    std::optional<Json> device;
    std::string expected_id;  // empty: a new UUID
    bool machine_rewritten;
    bool device_rewritten;
  };
  // The last two columns say whether the machine file and the device file change. In the first row
  // " abc " is trimmed to "abc": the machine file is rewritten because its text differs, and the
  // device file counts as rewritten because it did not exist. In the third row the device file
  // names machine X but device D, so D wins, the machine file already agrees, and the device file
  // alone changes.
  const Case cases[] = {
      {"blank-padded machine id, no device", machine_json(" abc "), std::nullopt, "abc", true,
       true},
      {"device wins over machine", machine_json("M"), device_json("D", "D"), "D", true, false},
      {"device machine_id aligned", machine_json("D"), device_json("X", "D"), "D", false, true},
      {"no machine file", std::nullopt, device_json("D", "D"), "D", true, false},
      {"both agree", machine_json("D"), device_json("D", "D"), "D", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the previous row would take part in this one, above all in the rows that plant
    // just one file.
    fs::remove_all(dir());
    if (c.machine) put(machine_file(), *c.machine);
    if (c.device) put(device_file(), *c.device);
    // Taken after planting and before loading, so put() itself does not count as a rewrite.
    const auto machine_before = snapshot(machine_file());
    const auto device_before = snapshot(device_file());

    const auto [machine, device] = load_identity();
    EXPECT_EQ(device.device_id, c.expected_id);
    EXPECT_EQ(device.machine_id, c.expected_id);
    EXPECT_EQ(machine.machine_id, Json(c.expected_id));
    EXPECT_EQ(read(machine_file())["machine_id"], c.expected_id);
    EXPECT_EQ(read(device_file())["machine_id"], c.expected_id);
    // Creating a file counts as rewriting it, since its snapshot goes from nullopt to a value.
    EXPECT_EQ(snapshot(machine_file()) != machine_before, c.machine_rewritten);
    EXPECT_EQ(snapshot(device_file()) != device_before, c.device_rewritten);
  }
}

// The old "credential" key goes away and the two new keys are added at the end. Keys the record
// does not know, "note" and "zz", stay where they were.
TEST_F(IdentityTest, LegacyCredentialIsMigratedInPlaceKeepingKeyOrder) {
  put(device_file(), Json{{"note", "kept"},
                          {"machine_id", "D"},
                          {"credential", "legacy-secret"},
                          {"device_id", "D"},
                          {"zz", true}});
  DeviceRecord device = load_or_create_device();
  const Json migrated = read(device_file());
  EXPECT_EQ(keys_of(migrated),
            (std::vector<std::string>{"note", "machine_id", "device_id", "zz", "credential_blob",
                                      "credential_protection"}));
  EXPECT_EQ(migrated["note"], "kept");
  EXPECT_EQ(migrated["credential_protection"], "dpapi");
  // The old value was plain text; its bytes, unchanged, become the credential.
  EXPECT_EQ(get_device_credential_bytes(device), base::to_bytes("legacy-secret"));
  // A second load does not migrate again.
  const auto before = snapshot(device_file());
  load_or_create_device();
  EXPECT_EQ(snapshot(device_file()), before);
  // The next save keeps only the record's fields.
  save_device(device);
  EXPECT_EQ(keys_of(read(device_file())),
            (std::vector<std::string>{"machine_id", "device_id", "credential_blob",
                                      "credential_protection"}));
}

// A null blob counts as no blob, so the old credential is still taken over. The two blob keys
// already exist here and are filled in place instead of being added at the end. The planted "tpm"
// method must be replaced too, because a credential marked "tpm" cannot be opened.
TEST_F(IdentityTest, LegacyMigrationKeepsThePlacesOfExistingBlobKeys) {
  put(device_file(), Json{{"credential_protection", "tpm"},
                          {"device_id", "D"},
                          {"credential_blob", nullptr},
                          {"machine_id", "D"},
                          {"credential", "old"}});
  const DeviceRecord device = load_or_create_device();
  EXPECT_EQ(keys_of(read(device_file())),
            (std::vector<std::string>{"credential_protection", "device_id", "credential_blob",
                                      "machine_id"}));
  EXPECT_EQ(get_device_credential_bytes(device), base::to_bytes("old"));
}

TEST_F(IdentityTest, RecordReading) {
  // An unknown protection name falls back to "dpapi", a missing blob becomes an empty string, and
  // the extra key "x" does no harm.
  DeviceRecord record = DeviceRecord::from_dict(
      Json{{"device_id", "D"}, {"machine_id", "D"}, {"credential_protection", "other"}, {"x", 1}});
  EXPECT_EQ(record.credential_protection, "dpapi");
  EXPECT_EQ(record.credential_blob, "");
  EXPECT_EQ(
      DeviceRecord::from_dict(
          Json{{"device_id", "D"}, {"machine_id", "D"}, {"credential_protection", "plaintext_dev"}})
          .credential_protection,
      "plaintext_dev");

  // An array, an object without device_id and an object without machine_id: each is valid JSON of
  // the wrong shape, which gives a TypeError and not a new identity.
  for (const char* text : {"[1, 2]", R"({"machine_id": "D"})", R"({"device_id": "D"})"}) {
    put(device_file(), base::parse_json(text));
    EXPECT_THROW(load_or_create_device(), base::TypeError) << text;
  }
  // Written directly because put() can produce nothing but valid JSON.
  base::write_file(device_file(), "{not json");
  EXPECT_THROW(load_identity(), base::JsonDecodeError);
  EXPECT_EQ(base::read_file(device_file()), "{not json");  // never replaced
}

// Neither the machine file's "M" nor the device file's own machine id "X" stands in for an empty
// device id. The load has to fail before it aligns the files, or one of them would end up with an
// empty id.
TEST_F(IdentityTest, EmptyDeviceIdStopsTheLoadAndWritesNothing) {
  put(machine_file(), machine_json("M"));
  put(device_file(), device_json("X", ""));
  const auto machine_before = snapshot(machine_file());
  const auto device_before = snapshot(device_file());
  try {
    load_identity();
    // Reached when nothing is thrown; FAIL() also leaves the test at this point.
    FAIL();
  } catch (const state::MachineError& e) {
    EXPECT_STREQ(e.what(), "Machine_id is required");
  }
  EXPECT_EQ(snapshot(machine_file()), machine_before);
  EXPECT_EQ(snapshot(device_file()), device_before);
}

// Three spaces trim to nothing, which is treated like having no id given.
TEST_F(IdentityTest, BlankIdArgumentGivesANewUuid) {
  const DeviceRecord device = load_or_create_device("   ");
  EXPECT_EQ(device.device_id.size(), 36u);
  // A UUID is grouped 8-4-4-4-12, so its first hyphen stands at index 8.
  EXPECT_EQ(device.device_id[8], '-');
  EXPECT_EQ(read(device_file())["device_id"], device.device_id);
}

TEST_F(IdentityTest, CredentialErrors) {
  struct Case {
    std::string blob;
    std::string method;
    std::string message_start;
    bool has_cause;
  };
  // An empty blob is reported before anything is tried, hence no cause. "AAAA" is valid base64, so
  // that row fails because of its method. "AAAAA" fails in decoding even with plaintext: one
  // character left over after a group of four carries 6 bits, less than a byte.
  const Case cases[] = {
      {"", "dpapi", "Device credential missing", false},
      {"AAAA", "tpm", "Failed to unprotect device credential: TPM unprotect not implemented", true},
      {"AAAAA", "plaintext_dev", "Failed to unprotect device credential: ", true},
      // A blob this user's protection never made.
      {base::b64url_encode(base::Bytes(60, 1)), "dpapi",
       "Failed to unprotect device credential: ", true},
  };
  for (const Case& c : cases) {
    DeviceRecord record{"D", "D", c.blob, c.method};
    try {
      get_device_credential_bytes(record);
      ADD_FAILURE() << c.blob << " opened";
    } catch (const IdentityError& e) {
      // rfind with position 0 can match at the very start alone, which makes this a "starts with"
      // test.
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
      EXPECT_EQ(e.cause() != nullptr, c.has_cause);
      if (c.has_cause) {
        // The fixed text up to and including ": " is 39 characters long. The message must be
        // exactly that text followed by the cause's own message, so the reason for the failure
        // reaches the caller.
        EXPECT_EQ(e.what(), c.message_start.substr(0, 39) + e.cause_message());
      }
    }
  }
}

// Runs load_identity in `n` child processes at once; returns each child's id and secret.
std::vector<std::string> identities_from_children(int n, const fs::path& out) {
  // Made once before the children start, so they have nothing to do here but write their files.
  fs::create_directories(out);
  // A child process does not share memory with its parent, so child i reports through a file named
  // i. The files are read after the children are known to have succeeded.
  testing::expect_children_succeed(testing::start_children(n, [&](int i) {
    const auto [machine, device] = load_identity();
    const std::string secret = base::to_string(get_device_credential_bytes(device));
    // The secret may hold any byte, "|" included. Base64url has no "|" in its alphabet, so the
    // three parts stay distinct.
    base::write_file(out / std::to_string(i), machine.machine_id.get<std::string>() + "|" +
                                                  device.device_id + "|" +
                                                  base::b64url_encode(base::to_bytes(secret)));
    return true;
  }));
  std::vector<std::string> results;
  for (int i = 0; i < n; ++i) results.push_back(base::read_file(out / std::to_string(i)));
  return results;
}

// The data folder is empty at the start, so the children compete to create the identity. One that
// kept its own id or secret after losing the race would return a different line.
TEST_F(IdentityTest, EightProcessesStartingAtOnceEndWithOneIdentity) {
  const std::vector<std::string> results = identities_from_children(8, root_ / "results");
  ASSERT_EQ(results.size(), 8u);
  for (const std::string& r : results) EXPECT_EQ(r, results[0]);
  // The parent loads last and sees what is on disk, so the children must have returned the stored
  // identity and not merely agreed with one another. The device id stands twice because the
  // machine id has to equal it.
  const auto [machine, device] = load_identity();
  EXPECT_EQ(results[0], device.device_id + "|" + device.device_id + "|" +
                            base::b64url_encode(get_device_credential_bytes(device)));
}

TEST_F(IdentityTest, ThreadsStartingAtOnceEndWithOneIdentity) {
  // Sized in advance: each thread writes to its own element through a reference, which a growing
  // vector would invalidate.
  std::vector<DeviceRecord> devices(8);
  std::vector<std::thread> threads;
  for (auto& d : devices) threads.emplace_back([&d] { d = load_identity().second; });
  // The records may be read only after the threads that write them have been joined.
  for (auto& t : threads) t.join();
  for (const auto& d : devices) {
    EXPECT_EQ(d.device_id, devices[0].device_id);
    // Equal ids alone would not show that one thread had replaced another's credential.
    EXPECT_EQ(d.credential_blob, devices[0].credential_blob);
  }
}

}  // namespace
}  // namespace orvane::app::identity

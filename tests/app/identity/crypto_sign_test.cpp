/*
 * Checks Ed25519 signing of JSON payloads against fixed openssl vectors, then the rules for
 * finding keys. A payload is first turned into canonical text, and that text is what gets signed
 * and verified. Keys come from environment variables or from files in the signing folder and the
 * program folder, with stricter rules in pilot mode. Verification answers false when the key or
 * signature is unusable, while signing and exporting throw. Tests steer the lookup by setting
 * variables and writing key files in the temporary home, so the order of those steps within a test
 * matters.
 */
#include "app/identity/crypto_sign.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "app/identity/identity_fixture.h"
#include "base/base64.h"
#include "base/file.h"

namespace orvane::app::identity {
namespace {

namespace fs = std::filesystem;
using base::Json;

// The "name value" lines of the committed openssl vector file.
std::map<std::string, std::string> load_vectors() {
  // A missing file is not reported here: the map stays empty and the at("payload") in SetUp
  // throws.
  std::ifstream in(fs::path(ORVANE_TEST_DATA_DIR) / "ed25519_vectors.txt", std::ios::binary);
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first space, so a value such as the JSON payload may hold spaces itself. A
    // line without a space would become both name and value.
    const auto space = line.find(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

TEST(CanonicalJson, Table) {
  struct Case {
    const char* payload;
    const char* canonical;
  };
  // Equal payloads must give identical bytes, or a signature made on one side fails on the other.
  // So keys are sorted at every depth, spaces go, and non-ASCII text stays as UTF-8. Numbers have
  // one spelling: 1.0 keeps its fraction and 1e16 becomes 1e+16. Sorting by UTF-16 units would put
  // the emoji, which starts with D83D, before U+FF61, so that row tells the two orders apart.
  const Case cases[] = {
      {R"({"b": 1, "a": "é"})", "{\"a\":\"\xC3\xA9\",\"b\":1}"},
      {R"({"a": "é", "b": 1})", "{\"a\":\"\xC3\xA9\",\"b\":1}"},
      {R"({"z": {"y": 1, "x": [3, {"q": 0, "p": 1}, 2]}, "a": []})",
       R"({"a":[],"z":{"x":[3,{"p":1,"q":0},2],"y":1}})"},
      // Code-point order: upper case before lower case, U+FF61 before U+1F600.
      {R"({"b": 0, "B": 1, "😀": 2, "｡": 3, "é": 4})", R"({"B":1,"b":0,"é":4,"｡":3,"😀":2})"},
      {R"({"s": "q\"b\\s/\b\f\n\r\t\u0001\u001f\u007f 한"})",
       "{\"s\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xED\x95\x9C\"}"},
      {R"({"t": true, "f": false, "n": null, "i": -12, "big": 12345678901234})",
       R"({"big":12345678901234,"f":false,"i":-12,"n":null,"t":true})"},
      {R"({"a": 1.0, "b": 0.1, "c": 1e-05, "d": 0.0001, "e": 1e16, "f": 123.5})",
       R"({"a":1.0,"b":0.1,"c":1e-05,"d":0.0001,"e":1e+16,"f":123.5})"},
      {R"({"x": NaN, "y": Infinity, "z": -Infinity})", R"({"x":NaN,"y":Infinity,"z":-Infinity})"},
      {"{}", "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_json(base::parse_json(c.payload)), c.canonical) << c.payload;
  }
}

class SignTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    vectors_ = load_vectors();
    payload_ = base::parse_json(vectors_.at("payload"));
  }
  std::string v(const std::string& name) const { return vectors_.at(name); }
  // An empty name yields the folder with a trailing separator, so parent_path() on it gives the
  // Orvane folder itself. The helpers use this to create the folder.
  fs::path signing_key(const char* name) const { return local_ / "Orvane" / name; }
  fs::path program_key() const { return program_ / "keys" / "admin_signing_public.key"; }
  void put_program_key(const std::string& text) {
    fs::create_directories(program_key().parent_path());
    base::write_file(program_key(), text);
  }
  void put_signing_public_key(const std::string& text) {
    fs::create_directories(signing_key("").parent_path());
    base::write_file(signing_key("admin_signing_public.key"), text);
  }

  std::map<std::string, std::string> vectors_;
  Json payload_;
};

TEST_F(SignTest, OpensslSignatureVerifiesInOurs) {
  // Compares the canonical text with the signed message first, so a formatting change shows up
  // here and not just as a failed signature.
  EXPECT_EQ(canonical_json(payload_), v("message"));
  set_env("VELMO_SIGNING_PUBLIC_KEY", v("openssl.public"));
  EXPECT_TRUE(verify_admin_signature(payload_, v("openssl.signature")));
  // Our signer with openssl's key gives openssl's signature (Ed25519 is deterministic).
  set_env("VELMO_SIGNING_PRIVATE_KEY", v("openssl.private"));
  EXPECT_EQ(admin_sign_payload(payload_), v("openssl.signature"));
}

TEST_F(SignTest, OurSignatureMatchesTheOneOpensslVerified) {
  set_env("VELMO_SIGNING_PRIVATE_KEY", v("ours.private"));
  const std::string signature = admin_sign_payload(payload_);
  // A signature has 64 bytes: 21 groups of three plus one byte left over, which makes 22 groups of
  // four characters, the last ending in two padding signs.
  EXPECT_EQ(signature.size(), 88u);
  EXPECT_EQ(signature.substr(86), "==");
  EXPECT_EQ(signature, v("ours.signature"));
  // Derives the public half from the private key taken out of the variable, which ties the two
  // vector entries together.
  EXPECT_EQ(
      base::b64url_encode(base::ed25519_public_from_private(load_or_create_admin_private_key())),
      v("ours.public"));
  set_env("VELMO_SIGNING_PUBLIC_KEY", v("ours.public"));
  EXPECT_TRUE(verify_admin_signature(payload_, signature));
  // An explicit private key never leaves files behind.
  EXPECT_FALSE(fs::exists(signing_key("admin_signing_private.key")));
  EXPECT_FALSE(fs::exists(signing_key("admin_signing_public.key")));
}

TEST_F(SignTest, SignatureTextIsReadLeniently) {
  set_env("VELMO_SIGNING_PUBLIC_KEY", v("ours.public"));
  const std::string sig = v("ours.signature");
  std::string standard = sig;
  // Turns the URL-safe alphabet back into the standard one; both spellings must decode to the same
  // bytes.
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  ASSERT_NE(standard, sig);  // the vector holds both URL-safe characters
  // The first 86 characters are the whole signature without its padding.
  EXPECT_TRUE(verify_admin_signature(payload_, sig.substr(0, 86)));
  EXPECT_TRUE(verify_admin_signature(payload_, standard));
  EXPECT_TRUE(verify_admin_signature(payload_, " " + sig + "\n"));
  EXPECT_FALSE(verify_admin_signature(payload_, ""));
  EXPECT_FALSE(verify_admin_signature(payload_, sig.substr(0, 84)));  // 63 bytes
  // 85 is 21 groups of four plus one character, and a lone character cannot complete a byte.
  EXPECT_FALSE(verify_admin_signature(payload_, sig.substr(0, 85)));  // malformed length
  EXPECT_FALSE(verify_admin_signature(payload_, sig + "é"));          // non-ASCII
}

TEST_F(SignTest, AnyChangedValueBreaksTheSignatureButKeyOrderDoesNot) {
  set_env("VELMO_SIGNING_PUBLIC_KEY", v("openssl.public"));
  const std::string sig = v("openssl.signature");
  Json reordered = Json::object();
  // Inserts the members from last to first. Canonical sorting must undo this, so the signature
  // still holds.
  for (auto it = payload_.rbegin(); it != payload_.rend(); ++it) reordered[it.key()] = it.value();
  EXPECT_TRUE(verify_admin_signature(reordered, sig));
  for (auto it = payload_.begin(); it != payload_.end(); ++it) {
    Json changed = payload_;
    // Strings grow by one letter and other values become 7. A vector payload member that already
    // is 7 would stay unchanged and fail this test.
    changed[it.key()] =
        it.value().is_string() ? Json(it.value().get<std::string>() + "x") : Json(7);
    EXPECT_FALSE(verify_admin_signature(changed, sig)) << it.key();
  }
  Json nested = payload_;
  // A change below the top level must count as well, since the signature covers the whole
  // canonical text.
  nested["nested"]["z"] = Json::array({1, 2, 3});
  EXPECT_FALSE(verify_admin_signature(nested, sig));
}

// Answers are remembered, but only for the same key, message and signature bytes.
TEST_F(SignTest, ARememberedAnswerHoldsOnlyForTheSameKeyMessageAndSignature) {
  const std::string sig_a = v("openssl.signature"), sig_b = v("ours.signature");
  Json changed = payload_;
  changed["changed"] = true;
  // The steps point at the locals above instead of copying them, and the failure text tells the
  // signatures apart by address.
  struct Step {
    const char* key;
    const Json* payload;
    const std::string* sig;
    bool valid;
  } steps[] = {
      {"ours.public", &payload_, &sig_a, false},    // an answer of false remembered first
      {"openssl.public", &payload_, &sig_a, true},  // another key: verified afresh
      {"openssl.public", &payload_, &sig_a, true},  // remembered
      {"ours.public", &payload_, &sig_a, false},    {"ours.public", &payload_, &sig_b, true},
      {"openssl.public", &payload_, &sig_b, false}, {"openssl.public", &changed, &sig_a, false},
      {"openssl.public", &payload_, &sig_a, true},
  };
  // The order is part of the test, since each step meets the answers remembered from the earlier
  // ones. For example, the first step stores false for sig_a under one key; the second asks about
  // the same payload and signature under the other key and must get true. A memory that left out
  // the key would repeat the false.
  for (const Step& step : steps) {
    set_env("VELMO_SIGNING_PUBLIC_KEY", v(step.key));
    EXPECT_EQ(verify_admin_signature(*step.payload, *step.sig), step.valid)
        << step.key << " " << (step.sig == &sig_a ? "a" : "b");
  }
}

TEST_F(SignTest, EmptySignatureIsFalseWithoutAnyKey) {
  EXPECT_FALSE(verify_admin_signature(payload_, ""));
  // With no key to be found, even a genuine signature gives false instead of an exception;
  // exporting the key below does throw.
  EXPECT_FALSE(verify_admin_signature(payload_, v("openssl.signature")));
  try {
    export_public_key_b64();
    FAIL() << "no public key should be found";
  } catch (const CryptoError& e) {
    EXPECT_EQ(std::string(e.what()), NO_PUBLIC_KEY_MESSAGE);
  }
}

TEST_F(SignTest, PublicKeyLookup) {
  const std::string good = v("openssl.public");
  const std::string sig = v("openssl.signature");
  // The decoded 32 key bytes, from which the shorter and longer variants are built.
  const base::Bytes raw = base::b64url_decode(good);

  // A malformed variable is not passed over for a good key file.
  put_signing_public_key(good);
  set_env("VELMO_SIGNING_PUBLIC_KEY", "not a key!");
  EXPECT_FALSE(verify_admin_signature(payload_, sig));
  set_env("VELMO_SIGNING_PUBLIC_KEY", "   ");  // blank counts as unset
  EXPECT_TRUE(verify_admin_signature(payload_, sig));

  // 31 bytes are refused; 40 bytes are cut to the first 32.
  set_env("VELMO_SIGNING_PUBLIC_KEY", base::b64url_encode(base::BytesView(raw).first(31)));
  EXPECT_FALSE(verify_admin_signature(payload_, sig));
  base::Bytes longer = raw;
  // Appends eight filler bytes after the real key. The export below returns the plain key text, so
  // the extra bytes are dropped and not passed on.
  longer.resize(40, 0xAB);
  set_env("VELMO_SIGNING_PUBLIC_KEY", base::b64url_encode(longer));
  EXPECT_TRUE(verify_admin_signature(payload_, sig));
  EXPECT_EQ(export_public_key_b64(), good);
  ::unsetenv("VELMO_SIGNING_PUBLIC_KEY");

  // A key file with a line break reads like one without; a malformed first file decides.
  put_signing_public_key(good + "\r\n");
  // In this mode the signing folder is read before the program folder, so the bad second file goes
  // unnoticed. The next pair swaps good and bad, and then verification fails instead of falling
  // through to the good key.
  put_program_key("garbage");
  EXPECT_TRUE(verify_admin_signature(payload_, sig));
  put_signing_public_key("%%%");
  put_program_key(good);
  EXPECT_FALSE(verify_admin_signature(payload_, sig));
  put_signing_public_key("\xC3\xA9" + good);  // not ASCII
  EXPECT_FALSE(verify_admin_signature(payload_, sig));

  // Without the signing-folder file the program folder's key serves.
  fs::remove(signing_key("admin_signing_public.key"));
  EXPECT_TRUE(verify_admin_signature(payload_, sig));
}

TEST_F(SignTest, EmptyLocalAppDataMeansHomeAppDataLocal) {
  set_env("LOCALAPPDATA", "");
  EXPECT_EQ(signing_dir(), home_ / "AppData" / "Local" / "Orvane");
  // The folder must exist once signing_dir() has returned, so callers can write to it directly.
  EXPECT_TRUE(fs::is_directory(home_ / "AppData" / "Local" / "Orvane"));
}

TEST_F(SignTest, PilotTakesThePublicKeyOnlyFromTheVariableOrTheProgramFolder) {
  use_pilot_mode();
  const std::string sig = v("openssl.signature");
  // A key the trader (or a dev signer) left in the signing-key folder is not trusted.
  put_signing_public_key(v("openssl.public"));
  EXPECT_FALSE(verify_admin_signature(payload_, sig));
  // Asking for the key directly throws where verification merely answered false.
  EXPECT_THROW(public_key_bytes(), CryptoError);
  put_program_key(v("openssl.public") + "\n");
  EXPECT_TRUE(verify_admin_signature(payload_, sig));
  // The variable comes first.
  set_env("VELMO_SIGNING_PUBLIC_KEY", v("ours.public"));
  // The program folder's key would accept this signature, so the false shows that the variable was
  // used instead.
  EXPECT_FALSE(verify_admin_signature(payload_, sig));
}

TEST_F(SignTest, PilotNeverReadsCreatesOrUsesAPrivateKey) {
  use_pilot_mode();
  set_env("VELMO_SIGNING_PRIVATE_KEY", v("ours.private"));
  // Even an explicitly set private key is refused in pilot mode. Without the variable the refusal
  // stays, and no new pair is created in its place.
  EXPECT_THROW(admin_sign_payload(payload_), CryptoError);
  ::unsetenv("VELMO_SIGNING_PRIVATE_KEY");
  EXPECT_THROW(load_or_create_admin_private_key(), CryptoError);
  EXPECT_FALSE(fs::exists(signing_key("admin_signing_private.key")));
  EXPECT_FALSE(fs::exists(signing_key("admin_signing_public.key")));
}

TEST_F(SignTest, FirstSigningCreatesAPrivateKeyPairThatVerifies) {
  // A stale public key of another pair is replaced by the one of the new private key.
  put_signing_public_key(v("openssl.public"));
  // Neither a variable nor a private key file exists yet, so this call has to generate and store
  // the pair before it can sign.
  const std::string sig = admin_sign_payload(payload_);
  const fs::path priv = signing_key("admin_signing_private.key");
  const fs::path pub = signing_key("admin_signing_public.key");
  const std::string priv_text = base::read_file(priv);
  const std::string pub_text = base::read_file(pub);
  // A 32-byte key takes 44 base64 characters including the padding, and the exact length also
  // shows that no line break follows.
  EXPECT_EQ(priv_text.size(), 44u);
  EXPECT_EQ(pub_text,
            base::b64url_encode(base::ed25519_public_from_private(base::b64url_decode(priv_text))));
  struct stat st {};
  ASSERT_EQ(::stat(priv.string().c_str(), &st), 0);
  // The mask strips the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777u, 0600u);
  EXPECT_TRUE(verify_admin_signature(payload_, sig));

  // Later signing reads the same key and writes nothing.
  EXPECT_EQ(admin_sign_payload(payload_), sig);
  EXPECT_EQ(base::read_file(priv), priv_text);
  EXPECT_EQ(base::read_file(pub), pub_text);
}

TEST_F(SignTest, ConcurrentFirstSignersAgreeOnOneKey) {
  // The vector has its full size before the threads start and never grows, so each thread can hold
  // a reference to its own element without locking.
  std::vector<base::Bytes> keys(8);
  std::vector<std::thread> threads;
  for (auto& key : keys) threads.emplace_back([&key] { key = load_or_create_admin_private_key(); });
  for (auto& t : threads) t.join();
  // The threads race to create the first pair. A thread that loses must return the stored key and
  // not one it generated itself, or its signatures would not match the public key on disk.
  for (const auto& key : keys) EXPECT_EQ(key, keys[0]);
  EXPECT_EQ(base::b64url_decode(base::read_file(signing_key("admin_signing_public.key"))),
            base::ed25519_public_from_private(keys[0]));
}

TEST_F(SignTest, MalformedPrivateKeysAreErrorsNotReplaced) {
  // A private key one byte short is an error, unlike the 31-byte public key, which just makes
  // verification false.
  set_env("VELMO_SIGNING_PRIVATE_KEY", base::b64url_encode(base::Bytes(31, 1)));
  EXPECT_THROW(admin_sign_payload(payload_), base::ValueError);
  ::unsetenv("VELMO_SIGNING_PRIVATE_KEY");
  fs::create_directories(signing_key("").parent_path());
  base::write_file(signing_key("admin_signing_private.key"), "#####");
  EXPECT_THROW(admin_sign_payload(payload_), base::ValueError);
  // The damaged file must survive untouched. Writing a new pair over it would silently change the
  // signing key, and public keys already handed out would stop matching.
  EXPECT_EQ(base::read_file(signing_key("admin_signing_private.key")), "#####");
  EXPECT_FALSE(fs::exists(signing_key("admin_signing_public.key")));
}

}  // namespace
}  // namespace orvane::app::identity

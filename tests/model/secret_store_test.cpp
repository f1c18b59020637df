// The vault always runs; the keychain cases need a real Secret Service and run only with
// QUORVEL_TEST_KEYRING=1, which tests/servers/with-keyring.sh sets up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/json.h"
#include "model/keychain_secret_store.h"
#include "model/secret_store.h"
#include "model/vault_secret_store.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Keychain cases run only when the variable is exactly "1"; any other value, or none, skips them.
bool keyring_enabled() {
  const char* v = std::getenv("QUORVEL_TEST_KEYRING");
  return v && std::string(v) == "1";
}

// One generator, seeded once per process, serves every call, so each call gives fresh bytes; any
// byte value can appear, NUL included.
std::string random_bytes(size_t n) {
  static std::mt19937 rng(std::random_device{}());
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Maps each random byte to a hex digit by its low four bits; for example, byte 0xa7 (167) gives
// 167 % 16 = 7, so the digit is '7'.
std::string random_hex(size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s = random_bytes(n);
  for (char& c : s) c = digits[static_cast<unsigned char>(c) % 16];
  return s;
}

// Keeps only the permission bits, so 0700 can be compared against a directory's mode without its
// file-type bits; a failed stat is a test failure and then yields 0 from the zeroed struct.
unsigned mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

// The output starts non-empty, so a read of an absent key must reset it to nullopt itself; a
// failed status fails the test, but the value is still returned.
std::optional<std::string> read_ok(SecretStore& store, const std::string& key) {
  std::optional<std::string> out = std::string("stale");
  Status st = store.read(key, out);
  EXPECT_TRUE(st) << st.message();
  return out;
}

// Sets (or unsets, with nullopt) an environment variable for one test.
class ScopedEnv {
 public:
  // The previous value, if there was one, is saved before it is overwritten, so the destructor can
  // restore it.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  // The variable is put back to its saved value, or unset if it did not exist before.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// ---- What every backend must do -------------------------------------------------------

enum class Backend { kVault, kKeychain };

// gtest uses this to print the parameter in failure messages.
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::kVault ? "vault" : "keychain"); }

// Every contract test runs once per backend; a skipped keychain run leaves store_ null.
class SecretStoreContract : public ::testing::TestWithParam<Backend> {
 protected:
  // The vault lives under a fresh temporary directory, so each test starts with no secrets.
  void SetUp() override {
    if (GetParam() == Backend::kKeychain) {
      if (!keyring_enabled())
        GTEST_SKIP() << "needs QUORVEL_TEST_KEYRING=1 (run under tests/servers/with-keyring.sh)";
      store_ = std::make_unique<KeychainSecretStore>();
    } else {
      store_ = std::make_unique<VaultSecretStore>(dir_ / "config");
    }
  }
  // Removes every name handed out by key(), ignoring the status; when SetUp skipped, store_ is
  // null and nothing is removed.
  void TearDown() override {
    if (store_)
      for (const auto& k : used_) store_->remove(k);
  }
  // Fresh names per run: a keyring may keep leftovers of an earlier, aborted run.
  std::string key(const std::string& name) {
    // Each name is recorded before use, so TearDown removes it even if the test stops midway.
    used_.push_back("test-" + prefix_ + "/" + name);
    return used_.back();
  }

  TempDir dir_;
  std::unique_ptr<SecretStore> store_;
  // Twelve random hex digits per fixture keep names apart from other runs and tests.
  std::string prefix_ = random_hex(12);
  std::vector<std::string> used_;
};

TEST_P(SecretStoreContract, RoundTripsEveryKindOfValue) {
  EXPECT_EQ(store_->backend_name(), GetParam() == Backend::kVault ? "vault" : "keychain");
  // Empty values, embedded NUL and high bytes, multi-byte UTF-8 and a 10000-byte random blob all
  // appear, so a store must keep a value as raw bytes of any length.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ascii", "hunter2"},
      {"empty", ""},
      {"binary", std::string("a\0b\xff\x80\n", 6)},
      {"unicode", "p\xC3\xA4ss \xF0\x9F\x94\x91"},
      {"long", random_bytes(10000)},
  };
  for (const auto& [name, value] : cases) {
    Status st = store_->write(key(name), value);
    ASSERT_TRUE(st) << name << ": " << st.message();
  }
  // Read only after all writes: each key keeps its own value.
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    // The name is rebuilt instead of calling key() again, which would push a duplicate into used_.
    EXPECT_EQ(read_ok(*store_, "test-" + prefix_ + "/" + name), value);
  }
}

TEST_P(SecretStoreContract, OverwriteReplacesTheValue) {
  const std::string k = key("smtp");
  // A shorter value is written over a longer one, so a store that overwrites in place without
  // truncating would return leftover bytes.
  ASSERT_TRUE(store_->write(k, "first-and-longer"));
  ASSERT_TRUE(store_->write(k, "second"));
  EXPECT_EQ(read_ok(*store_, k), "second");
}

// Reading an absent key succeeds with nullopt, and removing it succeeds both before it ever
// existed and after it was already removed.
TEST_P(SecretStoreContract, RemoveForgetsAndAbsentKeysAreNotErrors) {
  const std::string gone = key("gone"), kept = key("kept");
  // Removing one key must leave the other key's value in place.
  EXPECT_EQ(read_ok(*store_, gone), std::nullopt);
  EXPECT_TRUE(store_->remove(gone));

  ASSERT_TRUE(store_->write(gone, "x"));
  ASSERT_TRUE(store_->write(kept, "y"));
  Status st = store_->remove(gone);
  EXPECT_TRUE(st) << st.message();
  EXPECT_EQ(read_ok(*store_, gone), std::nullopt);
  EXPECT_EQ(read_ok(*store_, kept), "y");
  EXPECT_TRUE(store_->remove(gone));
}

TEST_P(SecretStoreContract, ConcurrentWritesAllLand) {
  // 4 threads each write their own 5 keys; thread 1, for example, writes indices 5 to 9.
  constexpr int kThreads = 4, kPerThread = 5;
  std::vector<std::string> keys;
  for (int i = 0; i < kThreads * kPerThread; ++i) keys.push_back(key("c" + std::to_string(i)));
  // Each thread appends only to its own slot, so the store is the only thing the threads share.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i)
        if (Status st = store_->write(keys[i], "value-" + std::to_string(i)); !st)
          errors[t] += st.message() + "\n";
    });
  }
  for (auto& th : threads) th.join();
  // Errors are checked only after every thread has joined.
  for (const auto& e : errors) EXPECT_EQ(e, "");
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(read_ok(*store_, keys[i]), "value-" + std::to_string(i)) << keys[i];
}

INSTANTIATE_TEST_SUITE_P(Backends, SecretStoreContract,
                         ::testing::Values(Backend::kVault, Backend::kKeychain),
                         [](const auto& info) {
                           // The suffix gives test names ending in /Vault and /Keychain.
                           return info.param == Backend::kVault ? "Vault" : "Keychain";
                         });

// ---- Keychain ----------------------------------------------------------------------------

// QtKeychain binds its job queue to the first thread that used it; stores created one after
// the other must keep working all the same.
TEST(KeychainSecretStore, SuccessiveStoresKeepWorking) {
  if (!keyring_enabled()) GTEST_SKIP() << "needs QUORVEL_TEST_KEYRING=1";
  const std::string k = "test-" + random_hex(12) + "/successive";
  // Each round builds a new store on the same key and checks write, read, remove, and an empty
  // read again.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    KeychainSecretStore store;
    const std::string value = "round-" + std::to_string(round);
    ASSERT_TRUE(store.write(k, value));
    EXPECT_EQ(read_ok(store, k), value);
    ASSERT_TRUE(store.remove(k));
    EXPECT_EQ(read_ok(store, k), std::nullopt);
  }
}

// ---- Vault ------------------------------------------------------------------------------

class VaultTest : public ::testing::Test {
 protected:
  fs::path config() const { return dir_ / "config"; }
  TempDir dir_;
};

TEST_F(VaultTest, StoresOnOneFolderShareTheirSecretsAndPersistThem) {
  {
    // Two stores on one folder must see each other's writes and removals at once, so neither can
    // answer from a copy held in memory.
    VaultSecretStore a(config()), b(config());
    ASSERT_TRUE(a.write("from-a", "alpha"));
    EXPECT_EQ(read_ok(b, "from-a"), "alpha");
    ASSERT_TRUE(b.write("from-b", "beta"));
    EXPECT_EQ(read_ok(a, "from-b"), "beta");
    ASSERT_TRUE(b.remove("from-a"));
    EXPECT_EQ(read_ok(a, "from-a"), std::nullopt);

    // Separate stores writing at once: the folder lock keeps every update.
    std::vector<std::thread> threads;
    // Results start as ok, and each thread writes only its own slot.
    std::vector<Status> results(6, Status::ok());
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        // Each thread opens its own store, so the only thing shared between them is the folder.
        VaultSecretStore own(config());
        results[t] = own.write("t" + std::to_string(t), std::to_string(t));
      });
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_TRUE(r) << r.message();
  }
  // A store opened after the others are destroyed must find everything on disk: from-b present,
  // from-a removed, and t0 to t5 each holding its own digit.
  VaultSecretStore later(config());
  EXPECT_EQ(read_ok(later, "from-b"), "beta");
  EXPECT_EQ(read_ok(later, "from-a"), std::nullopt);
  for (int t = 0; t < 6; ++t) EXPECT_EQ(read_ok(later, "t" + std::to_string(t)), std::to_string(t));
}

TEST_F(VaultTest, FilesArePrivateAndHoldNoPlaintext) {
  VaultSecretStore store(config());
  const std::string secret = "correct horse battery staple";
  ASSERT_TRUE(store.write("one", secret));
  ASSERT_TRUE(store.write("two", secret));

  // The config folder is owner-only, the key file is owner read/write and exactly 32 bytes, and
  // the vault file has no group or other bits.
  EXPECT_EQ(mode_of(config()), 0700u);
  EXPECT_EQ(mode_of(store.key_file()), 0600u);
  EXPECT_EQ(mode_of(store.vault_file()) & 077, 0u);
  EXPECT_EQ(fs::file_size(store.key_file()), 32u);

  const std::string vault = read_file(store.vault_file());
  // Neither the whole secret nor any word of it may show up in the vault text.
  EXPECT_EQ(vault.find(secret), std::string::npos);
  EXPECT_EQ(vault.find("horse"), std::string::npos);
  // The vault is JSON with a secrets object keyed by name; two writes of the same secret must
  // store different text.
  const Json doc = Json::parse(vault);
  // A fresh nonce per write: the same secret never encrypts to the same text.
  EXPECT_NE(doc["secrets"]["one"], doc["secrets"]["two"]);
  // No temporary file may remain after the writes, and no file in the folder may be open to group
  // or others.
  for (const auto& entry : fs::directory_iterator(config())) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << "left behind";
    EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path();
  }
}

TEST_F(VaultTest, RefusesAKeyFileOthersCanRead) {
  VaultSecretStore store(config());
  ASSERT_TRUE(store.write("smtp", "s3cret-value"));
  // Adds group and other read bits to an existing key file.
  fs::permissions(store.key_file(), fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::add);

  std::optional<std::string> out;
  // The read must fail, leave out empty, name the cause in the message, and not reveal the value;
  // writes are refused as well.
  Status st = store.read("smtp", out);
  EXPECT_FALSE(st);
  EXPECT_EQ(out, std::nullopt);
  EXPECT_NE(st.message().find("group or others"), std::string::npos) << st.message();
  EXPECT_EQ(st.message().find("s3cret"), std::string::npos);
  EXPECT_FALSE(store.write("other", "x"));

  // With owner-only bits restored, the same store reads again, so the permission check runs on
  // each call rather than once when the store is opened.
  fs::permissions(store.key_file(), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  EXPECT_EQ(read_ok(store, "smtp"), "s3cret-value");
}

// Each damage: a read of the secret fails cleanly. Damage to the file as a whole also stops
// writes (rewriting would drop the other secrets); a damaged entry or a replaced key is
// repaired by writing the secret again.
TEST_F(VaultTest, DamageGivesErrorsNotCrashes) {
  struct Case {
    std::string name;
    std::function<void(const VaultSecretStore&)> damage;
    // When true, a write after the damage must fail and leave the damaged file byte for byte as it
    // was.
    bool writes_refused;
  };
  // Rewrites only the smtp entry through f, keeping the rest of the document.
  auto set_entry = [](const VaultSecretStore& s, const std::function<Json(std::string)>& f) {
    Json doc = Json::parse(read_file(s.vault_file()));
    doc["secrets"]["smtp"] = f(doc["secrets"]["smtp"].get<std::string>());
    write_file(s.vault_file(), doc.dump());
  };
  const std::vector<Case> cases = {
      {"not json", [](auto& s) { write_file(s.vault_file(), "{\"format\": 1, \"secr"); }, true},
      {"not an object", [](auto& s) { write_file(s.vault_file(), "[1, 2, 3]"); }, true},
      {"unknown format", [](auto& s) { write_file(s.vault_file(), R"({"format": 9, "secrets": {}})"); }, true},
      {"format as text", [](auto& s) { write_file(s.vault_file(), R"({"format": "1", "secrets": {}})"); }, true},
      {"entry not text", [&](auto& s) { set_entry(s, [](std::string) { return Json(5); }); }, true},
      {"key file wrong size", [](auto& s) { write_file(s.key_file(), "short"); }, true},
      {"flipped ciphertext",
       [&](auto& s) {
         // The middle character becomes 'B' if it was 'A' and 'A' otherwise, so the text stays
         // valid base64 and only decryption can fail.
         set_entry(s, [](std::string e) {
           char& c = e[e.size() / 2];
           c = c == 'A' ? 'B' : 'A';
           return Json(e);
         });
       },
       false},
      {"not base64", [&](auto& s) { set_entry(s, [](std::string) { return Json("***"); }); }, false},
      {"too short", [&](auto& s) { set_entry(s, [](std::string) { return Json("AAAA"); }); }, false},
      {"other key", [](auto& s) { write_file(s.key_file(), random_bytes(32)); }, false},
  };
  // Each case gets its own folder, and the second secret is there to be lost if a store rewrote a
  // damaged file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    VaultSecretStore store(dir / "config");
    ASSERT_TRUE(store.write("smtp", "s3cret-value"));
    ASSERT_TRUE(store.write("imap", "other-value"));
    c.damage(store);
    // This snapshot lets the test prove that a refused write changed nothing.
    const std::string damaged = read_file(store.vault_file());

    std::optional<std::string> out;
    Status st = store.read("smtp", out);
    EXPECT_FALSE(st);
    EXPECT_EQ(out, std::nullopt);
    EXPECT_FALSE(st.message().empty());
    // No error message may contain the secret's text.
    EXPECT_EQ(st.message().find("s3cret"), std::string::npos) << st.message();

    st = store.write("smtp", "new-value");
    if (c.writes_refused) {
      EXPECT_FALSE(st);
      EXPECT_EQ(read_file(store.vault_file()), damaged);
    } else {
      ASSERT_TRUE(st) << st.message();
      EXPECT_EQ(read_ok(store, "smtp"), "new-value");
    }
  }
}

// ---- Choosing the backend -----------------------------------------------------------------

TEST(OpenSecretStore, EnvironmentSwitchForcesTheVault) {
  // The switch alone must select the vault, and the reason must name the switch.
  ScopedEnv env("QUORVEL_SECRET_BACKEND", "vault");
  TempDir dir;
  std::string why;
  auto store = open_secret_store(dir.path(), &why);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->backend_name(), "vault");
  EXPECT_NE(why.find("QUORVEL_SECRET_BACKEND"), std::string::npos) << why;
  ASSERT_TRUE(store->write("smtp", "v"));
  // Vault data lands as vault.json directly in the given folder.
  EXPECT_TRUE(fs::exists(dir / "vault.json"));
}

TEST(OpenSecretStore, FallsBackToTheVaultWithoutASecretService) {
  // When a keyring is running, the fallback would not be taken, so the test cannot run.
  if (keyring_enabled()) GTEST_SKIP() << "a keyring is running here";
  TempDir dir;
  ScopedEnv backend("QUORVEL_SECRET_BACKEND", std::nullopt);
  // A session bus address pointing at a socket that does not exist in a fresh folder makes the
  // Secret Service unreachable.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  std::string why;
  auto store = open_secret_store(dir.path(), &why);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->backend_name(), "vault");
  EXPECT_NE(why.find("keychain"), std::string::npos) << why;
}

TEST(OpenSecretStore, UsesTheKeychainWhenItAnswers) {
  if (!keyring_enabled()) GTEST_SKIP() << "needs QUORVEL_TEST_KEYRING=1";
  ScopedEnv backend("QUORVEL_SECRET_BACKEND", std::nullopt);
  TempDir dir;
  // why starts with stale text, so the test proves that choosing the keychain clears it.
  std::string why = "stale";
  auto store = open_secret_store(dir.path(), &why);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->backend_name(), "keychain");
  EXPECT_EQ(why, "");
  // The probe removes its entry again.
  EXPECT_EQ(read_ok(*store, "quorvel-probe-" + std::to_string(::getpid())), std::nullopt);
  // Choosing the keychain must create no vault key file.
  EXPECT_FALSE(fs::exists(dir / "vault.key"));
}

}  // namespace
}  // namespace quorvel

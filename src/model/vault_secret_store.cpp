/*
 * Keeps secrets in a folder as a JSON vault, format 1, mapping each name to base64 of a random
 * nonce followed by the libsodium secretbox of the secret under a 32-byte key held in a separate
 * 0600 key file. Writes and removals take the instance mutex, then an exclusive flock on a lock
 * file in that folder, reload the vault under it, change one entry and replace the file through a
 * synced temporary file and a rename. Reads take only the mutex, never create the folder or key,
 * and report absence as an OK status with no value.
 */
#include "model/vault_secret_store.h"

#include "model/file_system.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kFormat = 1;
constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr size_t kMacBytes = crypto_secretbox_MACBYTES;
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

std::string errno_text(int e) { return std::generic_category().message(e); }

std::string path_text(const fs::path& p) { return "\"" + p.string() + "\""; }

bool sodium_ready() {
  // A function-local static, so sodium_init runs once even with several threads calling; a failure
  // is remembered and every later call fails too.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Owns one descriptor and closes it on reset or destruction; not copyable, so it is closed once.
// Closing the lock descriptor releases the flock.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The key lives only for one call and is wiped afterwards.
struct Key {
  unsigned char bytes[kKeyBytes];
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Writes `size` bytes to a new 0600 file beside `final_path` and syncs it; the caller
// moves it into place. Returns the temporary path, empty on error.
fs::path write_temp(FileSystem& files, const fs::path& final_path, const void* data, size_t size, Status& st) {
  const fs::path tmp = temporary_path_for(final_path);
  std::unique_ptr<WritableFile> file;
  st = files.open(tmp, FileSystem::Open::create_new, 0600, file);
  if (!st) return {};
  st = file->append(std::string_view(static_cast<const char*>(data), size));
  // The data is synced before the caller renames or links it, so the contents reach disk before
  // the final name does.
  if (st) st = file->sync();
  // A close error is kept only when no earlier step failed, so the first error is the one
  // reported.
  if (Status closed = file->close(); st && !closed) st = closed;
  if (!st) {
    files.remove(tmp);
    return {};
  }
  return tmp;
}

Status ensure_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return Status::ok();
  fs::create_directories(dir, ec);
  // Only a folder created here is set to owner-only access; an existing one keeps its mode.
  if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Status::error("cannot create folder " + path_text(dir) + ": " + ec.message());
  return Status::ok();
}

// Serialises read-modify-write cycles of all stores (threads or processes) on one folder.
// A lock file opened for writing, so that the lock also works on NFS (where flock becomes
// a POSIX lock that needs write access).
Status lock_vault(const fs::path& lock_path, Fd& fd) {
  // O_NOFOLLOW refuses a symbolic link at the lock path; the file is only opened for the lock,
  // never written.
  fd.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0)
    return Status::error("cannot open " + path_text(lock_path) + ": " + errno_text(errno));
  // Retried when a signal interrupts it; the lock is held until `fd` is reset or destroyed.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return Status::error("cannot lock " + path_text(lock_path) + ": " + errno_text(errno));
  }
  return Status::ok();
}

Status create_key_file(FileSystem& files, const fs::path& path) {
  Key key;
  randombytes_buf(key.bytes, sizeof key.bytes);
  Status st = Status::ok();
  const fs::path tmp = write_temp(files, path, key.bytes, sizeof key.bytes, st);
  if (!st) return st;
  // A link never replaces: a key another store created meanwhile wins and is used.
  bool existed = false;
  const Status linked = files.link(tmp, path, existed);
  // The temporary name is removed either way; after a successful link the key keeps its final
  // name.
  files.remove(tmp);
  if (!linked && !existed) return linked;
  return files.sync_dir(path.parent_path());
}

// Reads the key, creating the key file first when `create` is set. `missing` tells that
// there is no key file (only without `create`).
Status load_key(FileSystem& files, const fs::path& path, bool create, Key& key, bool& missing) {
  missing = false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 && errno == ENOENT) {
    if (!create) {
      missing = true;
      return Status::ok();
    }
    if (Status st = create_key_file(files, path); !st) return st;
    // Reopened by name, so the key read is whichever file won the link in create_key_file.
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  }
  if (fd.get() < 0)
    return Status::error("cannot open key file " + path_text(path) + ": " + errno_text(errno));

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return Status::error("cannot inspect key file " + path_text(path) + ": " + errno_text(errno));
  if (!S_ISREG(info.st_mode))
    return Status::error("key file " + path_text(path) + " is not a regular file");
  // Any group or other permission bit rejects the key. Example: mode 0644 reports "mode 0644";
  // only owner bits such as 0600 or 0400 pass.
  if (info.st_mode & (S_IRWXG | S_IRWXO)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return Status::error("refusing key file " + path_text(path) +
                         ": it is accessible to group or others (mode " + mode +
                         "); it must be 0600");
  }
  if (info.st_size != static_cast<off_t>(kKeyBytes))
    return Status::error("key file " + path_text(path) + " has " + std::to_string(info.st_size) +
                         " bytes instead of " + std::to_string(kKeyBytes));
  size_t got = 0;
  while (got < kKeyBytes) {
    const ssize_t n = ::read(fd.get(), key.bytes + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file before all kKeyBytes arrive counts as an error, as does any read error other
    // than EINTR.
    if (n <= 0) return Status::error("cannot read key file " + path_text(path));
    got += static_cast<size_t>(n);
  }
  return Status::ok();
}

// Loads the name -> base64(nonce || ciphertext) map; a missing file is an empty vault.
Status load_vault(const fs::path& path, json& secrets) {
  secrets = json::object();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Status::ok();
    return Status::error("cannot open vault " + path_text(path) + ": " + errno_text(errno));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::error("cannot read vault " + path_text(path) + ": " + errno_text(errno));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // Parsing without exceptions yields a discarded value on bad text, which fails the object check
  // and reports the vault as damaged.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool valid = doc.is_object() && doc.contains("format") &&
                     doc["format"].is_number_integer() && doc["format"].get<int>() == kFormat &&
                     doc.contains("secrets") && doc["secrets"].is_object();
  if (!valid) return Status::error("vault " + path_text(path) + " is damaged (unreadable layout)");
  // Every entry must be text before any is used, so one damaged entry fails the whole load rather
  // than surfacing later in decrypt.
  for (const auto& [name, entry] : doc["secrets"].items()) {
    if (!entry.is_string())
      return Status::error("vault " + path_text(path) + " is damaged (entry \"" + name +
                           "\" is not text)");
  }
  secrets = std::move(doc["secrets"]);
  return Status::ok();
}

Status save_vault(FileSystem& files, const fs::path& path, const json& secrets) {
  std::string text;
  try {
    // nlohmann::json throws on dump when a string is not valid UTF-8; key names are the only text
    // here not produced by base64.
    text = json{{"format", kFormat}, {"secrets", secrets}}.dump(2) + "\n";
  } catch (const json::exception&) {
    return Status::error("vault: a key name is not valid UTF-8");
  }
  Status st = Status::ok();
  const fs::path tmp = write_temp(files, path, text.data(), text.size(), st);
  if (!st) return st;
  // rename replaces the old vault in one step; on failure the temporary file is removed and the
  // old vault stays.
  if (Status renamed = files.rename(tmp, path); !renamed) {
    files.remove(tmp);
    return renamed;
  }
  return files.sync_dir(path.parent_path());
}

std::string encrypt(const std::string& secret, const Key& key) {
  // Layout: nonce (24 bytes), then MAC (16 bytes) and ciphertext as crypto_secretbox_easy writes
  // them. A fresh random nonce is drawn for every encryption.
  std::vector<unsigned char> box(kNonceBytes + kMacBytes + secret.size());
  randombytes_buf(box.data(), kNonceBytes);
  crypto_secretbox_easy(box.data() + kNonceBytes,
                        reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                        box.data(), key.bytes);
  std::string text(sodium_base64_ENCODED_LEN(box.size(), kBase64), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), kBase64);
  // ENCODED_LEN counts the terminating NUL; strlen trims it. Example: a 40-byte secret gives an
  // 80-byte box, 109 reserved bytes and 108 characters.
  text.resize(std::strlen(text.c_str()));
  return text;
}

Status decrypt(const std::string& name, const std::string& text, const Key& key,
               std::string& out) {
  const std::string damaged = "vault entry \"" + name + "\" ";
  // Room for the decoded bytes: every 4 base64 characters give at most 3. Example: 108 characters
  // reserve 84 bytes for an 80-byte box.
  std::vector<unsigned char> box(text.size() / 4 * 3 + 3);
  size_t size = 0;
  if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &size,
                        nullptr, kBase64) != 0)
    return Status::error(damaged + "is damaged (not base64)");
  // Anything shorter than nonce plus MAC (40 bytes) cannot be a box; what remains after them is
  // the plain text's length.
  if (size < kNonceBytes + kMacBytes) return Status::error(damaged + "is damaged (too short)");
  std::string plain(size - kNonceBytes - kMacBytes, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 box.data() + kNonceBytes, size - kNonceBytes, box.data(),
                                 key.bytes) != 0) {
    // The partly written plain text is wiped on failure and `out` is left as it was.
    sodium_memzero(plain.data(), plain.size());
    return Status::error(damaged + "cannot be decrypted: wrong key file or damaged vault");
  }
  out = std::move(plain);
  return Status::ok();
}

}  // namespace

VaultSecretStore::VaultSecretStore(const std::filesystem::path& dir, FileSystem& files) : dir_(dir), files_(files) {}

Status VaultSecretStore::read(const std::string& key, std::optional<std::string>& out) {
  // Cleared first, so any error or absence leaves `out` empty.
  out.reset();
  if (!sodium_ready()) return Status::error("vault: libsodium failed to initialise");
  std::lock_guard guard(mutex_);
  std::error_code ec;
  // No folder means nothing was ever written: an OK status with no value, and nothing is created.
  if (!fs::is_directory(dir_, ec)) return Status::ok();
  json secrets;
  if (Status st = load_vault(vault_file(), secrets); !st) return st;
  const auto it = secrets.find(key);
  if (it == secrets.end()) return Status::ok();

  Key k;
  bool missing = false;
  // The key is loaded only once an entry exists, and never created on a read.
  if (Status st = load_key(files_, key_file(), /*create=*/false, k, missing); !st) return st;
  if (missing)
    return Status::error("vault holds \"" + key + "\" but its key file " + path_text(key_file()) +
                         " is missing");
  std::string plain;
  if (Status st = decrypt(key, it->get<std::string>(), k, plain); !st) return st;
  out = std::move(plain);
  return Status::ok();
}

Status VaultSecretStore::write(const std::string& key, const std::string& secret) {
  if (!sodium_ready()) return Status::error("vault: libsodium failed to initialise");
  std::lock_guard guard(mutex_);
  if (Status st = ensure_dir(dir_); !st) return st;
  Fd lock;
  if (Status st = lock_vault(lock_file(), lock); !st) return st;
  Key k;
  bool missing = false;
  // Key and vault are loaded under the lock, so two processes writing at once each see the other's
  // entry instead of overwriting it.
  if (Status st = load_key(files_, key_file(), /*create=*/true, k, missing); !st) return st;
  // A damaged vault is left alone: rewriting it would lose the other secrets.
  json secrets;
  if (Status st = load_vault(vault_file(), secrets); !st) return st;
  secrets[key] = encrypt(secret, k);
  return save_vault(files_, vault_file(), secrets);
}

Status VaultSecretStore::remove(const std::string& key) {
  std::lock_guard guard(mutex_);
  std::error_code ec;
  // No vault file means nothing to remove; the folder, lock and key are not created.
  if (!fs::exists(vault_file(), ec)) return Status::ok();
  Fd lock;
  if (Status st = lock_vault(lock_file(), lock); !st) return st;
  json secrets;
  if (Status st = load_vault(vault_file(), secrets); !st) return st;
  // No key is needed, since entries are erased without decrypting; a name not present leaves the
  // file untouched.
  if (secrets.erase(key) == 0) return Status::ok();
  return save_vault(files_, vault_file(), secrets);
}

}  // namespace quorvel

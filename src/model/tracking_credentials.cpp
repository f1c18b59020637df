/*
 * Resolves where the tracking credentials file lives, loads it into a mutex-guarded
 * TrackingIdentity and writes it back, keeping the app secret out of the file: the file holds only
 * the app id and the server URL, and the secret goes to the SecretStore under kSecretKey. Loading
 * takes a secret found in the file, or else fetches it from the store, then publishes the result
 * with set_identity. Saving reads identity() back, so set_identity must run before
 * save_tracking_credentials. Also judges whether recipients elsewhere can reach a tracking URL.
 */
#include "model/tracking_credentials.h"

#include <QHostAddress>
#include <QUrl>

#include <unistd.h>

#include <ostream>

#include "model/json_fields.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "model/secret_store.h"

namespace quorvel {
namespace {
constexpr const char* kFileName = "tracking_credentials.json";
}

std::optional<std::string> unreachable_tracking_url(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  const QString host = parsed.host();
  if (host.isEmpty()) return std::nullopt;
  if (host.compare("localhost", Qt::CaseInsensitive) == 0 || host.endsWith(".localhost", Qt::CaseInsensitive))
    return "points at this computer";
  const QHostAddress address(host);
  if (address.isNull()) return std::nullopt;
  if (address.isLoopback()) return "points at this computer";
  // RFC 1918, RFC 6598 (carrier-grade NAT), link-local, and IPv6 unique and link-local.
  static const std::pair<const char*, int> kPrivate[] = {{"10.0.0.0", 8},     {"172.16.0.0", 12}, {"192.168.0.0", 16},
                                                          {"100.64.0.0", 10},  {"169.254.0.0", 16}, {"fc00::", 7},
                                                          {"fe80::", 10}};
  for (const auto& [net, bits] : kPrivate)
    if (address.isInSubnet(QHostAddress(QString::fromLatin1(net)), bits)) return "is an address of a private network";
  return std::nullopt;
}

TrackingCredentials::TrackingCredentials(SecretStore& secrets, std::ostream& out, std::filesystem::path exe_dir,
                                         std::filesystem::path config_dir, FileSystem& files)
    : secrets_(secrets),
      out_(out),
      exe_dir_(std::move(exe_dir)),
      config_dir_(std::move(config_dir)),
      files_(files) {}

bool TrackingCredentials::exe_dir_writable() const { return ::access(exe_dir_.c_str(), W_OK) == 0; }

std::filesystem::path TrackingCredentials::_get_credentials_path() const {
  const auto beside_exe = exe_dir_ / kFileName;
  // A writable executable folder always wins, even when the file is not there yet.
  if (exe_dir_writable()) return beside_exe;
  // An installed program cannot write beside itself: once a copy was written to the user's
  // configuration folder, that copy is the current one.
  const auto in_config = config_dir_ / kFileName;
  std::error_code ec;
  // Without a configuration copy, reads fall back to the file beside the executable.
  return std::filesystem::exists(in_config, ec) ? in_config : beside_exe;
}

bool TrackingCredentials::load_tracking_credentials() {
  TrackingIdentity loaded;
  const auto path = _get_credentials_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    out_ << "ℹ️ No credentials file found at: " << path.string() << std::endl;
    // A missing file resets the identity to the defaults, kDefaultTrackingServerUrl included, and
    // reports false.
    set_identity(loaded);
    return false;
  }
  bool plain_secret = false;
  try {
    const Json doc = parse_json_file(path);
    if (!doc.is_object()) throw std::runtime_error("the file does not hold an object");
    // Each default is the field's own, so a file without server_url keeps
    // kDefaultTrackingServerUrl; private_url_ok is never read from the file and stays false.
    loaded.tracking_app_id = json_string(doc, "app_id", loaded.tracking_app_id);
    loaded.tracking_app_secret = json_string(doc, "app_secret", loaded.tracking_app_secret);
    loaded.tracking_server_url = json_string(doc, "server_url", loaded.tracking_server_url);
  } catch (const std::exception& e) {
    out_ << "Error loading tracking credentials: " << e.what() << std::endl;
    set_identity(TrackingIdentity{});
    return false;
  }
  if (!loaded.tracking_app_secret.empty()) {
    plain_secret = true;
  } else if (!loaded.tracking_app_id.empty()) {
    std::optional<std::string> secret;
    // A failed store read is reported but not fatal: the identity is still set with an empty
    // secret and load returns true.
    if (const Status st = secrets_.read(kSecretKey, secret); !st)
      out_ << "⚠️ Could not read the tracking secret from the " << secrets_.backend_name() << ": " << st.message()
           << std::endl;
    else if (secret)
      loaded.tracking_app_secret = *secret;
  }
  set_identity(loaded);
  // A secret found in plain text is moved into the secret store at once.
  if (plain_secret) save_tracking_credentials();
  return true;
}

void TrackingCredentials::save_tracking_credentials() {
  const TrackingIdentity id = identity();
  // An empty secret removes the stored one instead of storing ""; when the store refuses either,
  // the file is left untouched.
  const Status stored = id.tracking_app_secret.empty() ? secrets_.remove(kSecretKey)
                                                       : secrets_.write(kSecretKey, id.tracking_app_secret);
  if (!stored) {
    out_ << "Error saving tracking credentials: the " << secrets_.backend_name()
         << " refused the secret: " << stored.message() << std::endl;
    return;
  }
  std::filesystem::path path = exe_dir_ / kFileName;
  if (!exe_dir_writable()) {
    std::error_code ec;
    // Its error code is dropped; a folder that could not be made surfaces as the write's error
    // below.
    std::filesystem::create_directories(config_dir_, ec);
    path = config_dir_ / kFileName;
    out_ << "ℹ️ " << exe_dir_.string() << " is not writable; the tracking credentials go to " << path.string()
         << std::endl;
  }
  // Only app_id and server_url are written, so a file that held app_secret loses it on this
  // rewrite.
  std::string doc;
  JsonWriter w(doc);
  w.begin_object();
  w.key("app_id");
  w.string(id.tracking_app_id);
  w.key("server_url");
  w.string(id.tracking_server_url);
  w.end_object();
  if (const Status st = write_file_atomically(files_, path, {doc}); !st) {
    out_ << "Error saving tracking credentials: " << st.message() << std::endl;
    return;
  }
  out_ << "💾 Saved credentials to: " << path.string() << std::endl;
}

TrackingIdentity TrackingCredentials::identity() const {
  // A copy taken under the lock, so a reader on another thread never sees a TrackingIdentity
  // half-assigned by set_identity.
  std::lock_guard g(mutex_);
  return identity_;
}

void TrackingCredentials::set_identity(TrackingIdentity identity) {
  std::lock_guard g(mutex_);
  identity_ = std::move(identity);
}

}  // namespace quorvel

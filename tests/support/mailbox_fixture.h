#pragma once
// Private mailboxes on the loopback Dovecot for integration tests: each test gets a user of
// its own (added to Dovecot's passwd-file) and places messages the way delivery does.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "mail/imap_client.h"
#include "support/mail_env.h"
#include "support/test_support.h"

namespace quorvel::testing {

struct MailUser {
  std::string address;
  std::string password;
  std::filesystem::path maildir;
};

inline constexpr uid_t kMailUid = 5000;  // owner of every Maildir (tests/servers/README.md)
inline constexpr gid_t kMailGid = 5000;

inline std::string unique_name(const char* prefix) {
  static std::atomic<int> seq{0};
  return std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(seq++) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
}

inline void own(const std::filesystem::path& p) { ASSERT_EQ(::chown(p.c_str(), kMailUid, kMailGid), 0) << p; }

inline ImapEndpoint imap_endpoint(const MailEnv& env, ImapSecurity security) {
  const int port = env.port(security == ImapSecurity::implicit_tls ? "IMAPS_PORT" : "IMAP_STARTTLS_PORT");
  return {env["MAIL_HOST"], static_cast<std::uint16_t>(port), security, ""};
}

inline ImapClientOptions imap_options(const MailEnv& env,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  ImapClientOptions o;
  o.ca_file = env["TEST_CA"];
  o.timeout = timeout;
  return o;
}

// A user with an empty Maildir. Dovecot looks at its passwd-file at most once a second, so
// this waits (with a deadline) until the user can log in. `password` must not hold ":" or a
// line break (the file's separators).
inline MailUser make_mail_user(const MailEnv& env, const std::string& password, const char* prefix = "user") {
  namespace fs = std::filesystem;
  const std::string local = unique_name(prefix);
  MailUser user{local + "@" + env["MAIL_DOMAIN"], password, {}};
  const fs::path home = fs::path(env["MAIL_ROOT"]) / env["MAIL_DOMAIN"] / local;
  user.maildir = home / "Maildir";
  for (const fs::path& dir : {home, user.maildir, user.maildir / "cur", user.maildir / "new", user.maildir / "tmp"}) {
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    own(dir);
  }
  const std::string line = user.address + ":{PLAIN}" + password + ":5000:5000::" + home.string() + "::\n";
  const fs::path users = fs::path(env["MAIL_RUN"]) / "dovecot" / "users";
  const int fd = ::open(users.c_str(), O_WRONLY | O_APPEND);
  EXPECT_GE(fd, 0) << "cannot append to " << users;
  if (fd >= 0) {
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));  // one append
    ::close(fd);
  }
  ImapStatus last;
  const bool taken = wait_until(
      [&] {
        ImapClient probe(imap_options(env));
        last = probe.connect(imap_endpoint(env, ImapSecurity::implicit_tls));
        if (last.ok()) last = probe.login(user.address, password);
        return last.ok();
      },
      std::chrono::seconds(10), std::chrono::milliseconds(50));
  if (!taken) ADD_FAILURE() << "Dovecot did not take the new user " << user.address << ": " << last.message;
  return user;
}

// Delivers the Maildir way: written into tmp/, dated `arrived`, then renamed into new/.
inline void plant_message(const MailUser& user, const std::string& name, const std::string& message,
                          std::time_t arrived) {
  namespace fs = std::filesystem;
  const fs::path tmp = user.maildir / "tmp" / name;
  write_file(tmp, message);
  own(tmp);
  const struct timeval times[2] = {{arrived, 0}, {arrived, 0}};
  ASSERT_EQ(::utimes(tmp.c_str(), times), 0);
  fs::rename(tmp, user.maildir / "new" / name);
}

}  // namespace quorvel::testing

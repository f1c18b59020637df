/*
 * Implements the tracker's two subcommands. run dispatches on the first argument, and
 * parse_options turns the rest into a map of options, checked against the keys that command
 * allows. serve and register_app then read that map through value_or, falling back to the header's
 * defaults. serve opens the store, binds the HTTP service, prints the address and blocks until
 * StopOnSignal stops the service. register_app stores a new app, prints its id and secret, and can
 * also hand them to write_credentials_file, which writes a temporary file and renames it over the
 * target.
 */
#include "command_line.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_secret.h"
#include "http_service.h"
#include "open_store.h"
#include "request_handler.h"

namespace quorvel::tracker {
namespace {

// from_chars accepts a leading '-' but not '+' or spaces; trailing text, an empty string or a
// value outside 0..65535 all give nullopt. For example "8787" gives 8787, while "80x" and "99999"
// give nullopt.
std::optional<int> parse_port(const std::string& text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return std::nullopt;
  return port;
}

// Only an absent key takes the fallback; "--db=" yields an empty string, not the default.
std::string value_or(const std::map<std::string, std::string>& options, const std::string& key,
                     std::string fallback) {
  const auto it = options.find(key);
  return it == options.end() ? fallback : it->second;
}

// Blocks SIGINT and SIGTERM for the calling thread and every thread it starts later, and stops
// `service` when one arrives; a signal handler could not safely do that.
class StopOnSignal {
 public:
  explicit StopOnSignal(HttpService& service) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // The mask is set before the waiter thread starts, so the waiter and every server thread
    // created later inherit it. A SIGINT or SIGTERM then reaches only sigwait. The previous mask
    // is kept in old_.
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    // The thread captures `service` by reference; in serve the service is declared first, so it
    // outlives this object.
    waiter_ = std::thread([this, &service] {
      int sig = 0;
      // Which of the two signals arrived is not examined; either one stops the service.
      sigwait(&set_, &sig);
      service.stop();
    });
  }
  ~StopOnSignal() {
    // Wakes the waiter when the service ended on its own; harmless after it has returned.
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
    // Restored only after the join, so the signals stay blocked while the waiter may still be
    // waiting.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_{};
  sigset_t old_{};
  std::thread waiter_;
};

}  // namespace

std::string write_credentials_file(const std::string& path, const std::string& app_id,
                                   const std::string& secret, const std::string& server_url) {
  nlohmann::ordered_json doc;
  doc["app_id"] = app_id;
  doc["app_secret"] = secret;
  doc["server_url"] = server_url;
  // ordered_json keeps the keys in insertion order; the text gets two-space indentation plus a
  // final newline.
  const std::string text = doc.dump(2) + "\n";
  // The temporary file sits beside the target, so rename replaces the target in one step. The pid
  // suffix keeps concurrent runs from sharing a temporary file.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  // Mode 0600 applies from creation, so the secret is never on disk with wider permissions.
  // O_TRUNC empties a leftover file of the same name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create " + tmp + ": " + std::strerror(errno);
  size_t done = 0;
  // write may store only part of the buffer, so the loop continues from `done`. An EINTR is
  // retried; any other failure, or a zero-byte write, leaves `done` short.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // fsync runs before rename, so the new name never points at contents that have not reached the
  // disk.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  // close may change errno, so the write or fsync error is saved first.
  const int saved = errno;
  ::close(fd);
  if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // When the data was written, the failure came from rename and errno is current; otherwise the
    // saved value is used.
    const std::string why = std::strerror(written ? errno : saved);
    ::unlink(tmp.c_str());
    return "cannot write " + path + ": " + why;
  }
  // An empty string means success.
  return {};
}

// Scanning starts at index 1 because args[0] is the command. "--key=value" splits at the first
// '='; otherwise the next argument is taken as the value, even one beginning with "--". A repeated
// key keeps its last value. For example {"serve", "--port", "0", "--db=x.db"} gives {"--db":
// "x.db", "--port": "0"}.
std::optional<CommandLine::Options> CommandLine::parse_options(const std::vector<std::string>& args,
                                                               const std::vector<std::string>& known) {
  Options options;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string key = args[i];
    std::optional<std::string> value;
    if (const auto eq = key.find('='); eq != std::string::npos) {
      value = key.substr(eq + 1);
      key.resize(eq);
    }
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      err_ << "quorvel-tracker: unknown option " << key << " for " << args[0] << "\n";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        err_ << "quorvel-tracker: " << key << " needs a value\n";
        return std::nullopt;
      }
      value = args[++i];
    }
    options[key] = *value;
  }
  return options;
}

// With no arguments, usage goes to err_ with exit code 2. An explicit help request goes to out_
// with code 0. A parse failure prints its own error and then usage with code 2.
int CommandLine::run(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    return usage(args.empty() ? 2 : 0);
  if (args[0] == "serve") {
    const auto options = parse_options(args, {"--bind", "--port", "--db"});
    return options ? serve(*options) : usage(2);
  }
  if (args[0] == "register") {
    const auto options = parse_options(args, {"--db", "--name", "--server-url", "--write-credentials"});
    return options ? register_app(*options) : usage(2);
  }
  err_ << "quorvel-tracker: unknown command " << args[0] << "\n";
  return usage(2);
}

int CommandLine::usage(int code) {
  (code == 0 ? out_ : err_) << "usage:\n"
                               "  quorvel-tracker serve [--bind 127.0.0.1] [--port 8787] [--db PATH]\n"
                               "  quorvel-tracker register [--db PATH] [--name NAME] [--server-url URL]\n"
                               "                           [--write-credentials PATH]\n"
                               "The database defaults to ./"
                            << kDefaultDatabase << "; --port 0 takes a free port.\n";
  return code;
}

// The port is validated before libsodium or the database is touched, so a bad value returns 2
// without side effects.
int CommandLine::serve(const Options& options) {
  const std::string bind = value_or(options, "--bind", kDefaultBind);
  const auto port = parse_port(value_or(options, "--port", std::to_string(kDefaultPort)));
  if (!port) {
    err_ << "quorvel-tracker: --port takes a number from 0 to 65535\n";
    return 2;
  }
  if (!init_crypto()) {
    err_ << "quorvel-tracker: libsodium could not be initialised\n";
    return 1;
  }
  // The store is declared before the handler and service, so it is destroyed after them; the
  // handler holds a reference to it.
  OpenStore store;
  if (Status st = store.open(value_or(options, "--db", kDefaultDatabase)); !st) {
    err_ << "quorvel-tracker: " << st.message() << "\n";
    return 1;
  }
  RequestHandler handler(store);
  HttpService service(handler, &err_);
  if (Status st = service.bind(bind, *port); !st) {
    err_ << "quorvel-tracker: " << st.message() << "\n";
    return 1;
  }
  // Any ':' marks an IPv6 host, which gets brackets: "::1" with port 8787 prints "[::1]:8787".
  const bool v6 = bind.find(':') != std::string::npos;
  // service.port() reports the port actually bound, which matters for --port 0. std::endl flushes
  // the line so a reader sees it immediately.
  out_ << "listening on " << (v6 ? "[" + bind + "]" : bind) << ":" << service.port() << std::endl;
  StopOnSignal stop_on_signal(service);
  service.run();
  return 0;
}

// The URL is checked before the database is opened, so a bad --server-url returns 2 and creates no
// app.
int CommandLine::register_app(const Options& options) {
  std::string url = value_or(options, "--server-url", kDefaultServerUrl);
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    err_ << "quorvel-tracker: --server-url must start with http:// or https://\n";
    return 2;
  }
  // The application appends "/?" to the URL as it stands.
  while (url.size() > 8 && url.back() == '/') url.pop_back();
  if (!init_crypto()) {
    err_ << "quorvel-tracker: libsodium could not be initialised\n";
    return 1;
  }
  OpenStore store;
  if (Status st = store.open(value_or(options, "--db", kDefaultDatabase)); !st) {
    err_ << "quorvel-tracker: " << st.message() << "\n";
    return 1;
  }
  const std::string app_id = new_app_id();
  const std::string secret = new_app_secret();
  // The name defaults to "quorvel". create_app hashes the secret before storing it; a duplicate
  // app_id makes this step fail.
  if (Status st = store.create_app(app_id, value_or(options, "--name", "quorvel"), secret); !st) {
    err_ << "quorvel-tracker: " << st.message() << "\n";
    return 1;
  }
  // The id, secret and URL are printed whether or not --write-credentials is given.
  out_ << "app_id: " << app_id << "\n"
       << "app_secret: " << secret << "\n"
       << "server_url: " << url << "\n";
  if (const auto it = options.find("--write-credentials"); it != options.end()) {
    if (const std::string error = write_credentials_file(it->second, app_id, secret, url); !error.empty()) {
      err_ << "quorvel-tracker: " << error << "\n";
      return 1;
    }
    out_ << "wrote " << it->second << "\n";
  } else {
    out_ << "The secret is shown only now; only its hash is stored.\n";
  }
  out_.flush();
  return 0;
}

}  // namespace quorvel::tracker

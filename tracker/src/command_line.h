#pragma once
// The quorvel-tracker command line:
//   serve    [--bind 127.0.0.1] [--port 8787] [--db PATH]
//   register [--db PATH] [--name NAME] [--server-url URL] [--write-credentials PATH]
// Runs on the program's main thread. Exit codes: 0 done, 1 failed, 2 bad command line.
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::tracker {

inline constexpr const char* kDefaultDatabase = "quorvel-tracker.db";
inline constexpr const char* kDefaultBind = "127.0.0.1";
inline constexpr int kDefaultPort = 8787;
inline constexpr const char* kDefaultServerUrl = "http://127.0.0.1:8787";

class CommandLine {
 public:
  // `out` receives results (the bound address, a new app's id and secret); `err` the request
  // log and errors.
  CommandLine(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  // `args` excludes the program name.
  int run(const std::vector<std::string>& args);

 private:
  using Options = std::map<std::string, std::string>;

  std::optional<Options> parse_options(const std::vector<std::string>& args,
                                       const std::vector<std::string>& known);
  int serve(const Options& options);
  int register_app(const Options& options);
  int usage(int code);

  std::ostream& out_;
  std::ostream& err_;
};

// The application's tracking_credentials.json: {"app_id", "app_secret", "server_url"}, two-space
// indentation, written atomically and readable by the owner alone (it holds the plain secret until
// the application moves it into its secret store). Returns an error text, empty on success.
std::string write_credentials_file(const std::string& path, const std::string& app_id,
                                   const std::string& secret, const std::string& server_url);

}  // namespace quorvel::tracker

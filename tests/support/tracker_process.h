#pragma once
// Our open-tracking service as a child process on a free loopback port, for as long as the
// object lives, and its registration command. No test framework: the screenshots use it too.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace quorvel::testing {

class TrackerProcess {
 public:
  // Runs `exe serve --port 0 --db db`; port() stays 0 when it did not start.
  TrackerProcess(std::string exe, const std::filesystem::path& db) : exe_(std::move(exe)), db_(db) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{exe_, "serve", "--port", "0", "--db", db.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The first line says where it listens; read it (bounded by the process's own start).
    std::string line;
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(:(\d+)$)"))) port_ = std::stoi(m[1]);
  }
  ~TrackerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  TrackerProcess(const TrackerProcess&) = delete;
  TrackerProcess& operator=(const TrackerProcess&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Registers an app and writes the application's credentials file to `credentials`; what the
  // command printed.
  std::string register_app(const std::filesystem::path& credentials) const {
    return run(exe_ + " register --db '" + db_.string() + "' --server-url " + url() +
               " --write-credentials '" + credentials.string() + "'");
  }

  static std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  }

 private:
  std::string exe_;
  std::filesystem::path db_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quorvel::testing

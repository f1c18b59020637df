#pragma once
// Reads RUN/ports.env of the loopback mail stack (tests/servers), named by QUORVEL_MAIL_ENV.
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

class MailEnv {
 public:
  // nullopt when QUORVEL_MAIL_ENV is unset; throws when it names a file that cannot be read.
  static std::optional<MailEnv> from_environment() {
    const char* path = std::getenv("QUORVEL_MAIL_ENV");
    if (!path || !*path) return std::nullopt;
    return MailEnv(path);
  }

  explicit MailEnv(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos || line.empty() || line[0] == '#') continue;
      values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }

  // The value of QUORVEL_<key>; throws for a key the file does not have.
  const std::string& operator[](const std::string& key) const {
    const auto it = values_.find("QUORVEL_" + key);
    if (it == values_.end()) throw std::out_of_range("ports.env has no QUORVEL_" + key);
    return it->second;
  }
  int port(const std::string& key) const { return std::stoi((*this)[key]); }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace quorvel::testing

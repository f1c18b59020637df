/*
 * Small test helpers: a mkdtemp folder removed recursively on destruction, whole-file reads and
 * writes, and a folder snapshot. Also an in-memory secret store behind one mutex, a real-time
 * polling wait, and prompts answered from front-first scripts. TestEnv builds a virtual clock, a
 * manual dispatcher and a log writing to a string stream, read back through log_messages.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace quorvel::testing {

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::map<std::string, std::string> folder_contents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().lexically_relative(dir).string()] = read_file(entry.path());
  return files;
}

Status MemorySecretStore::read(const std::string& key, std::optional<std::string>& out) {
  std::lock_guard g(mutex_);
  const auto it = secrets_.find(key);
  // A missing key is not a failure: `out` becomes empty and the status is ok.
  out = it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
  return Status::ok();
}

Status MemorySecretStore::write(const std::string& key, const std::string& secret) {
  std::lock_guard g(mutex_);
  // Checked before any change, so a refused write leaves the map untouched.
  if (fail_writes) return Status::error("refused");
  secrets_[key] = secret;
  return Status::ok();
}

Status MemorySecretStore::remove(const std::string& key) {
  std::lock_guard g(mutex_);
  secrets_.erase(key);
  return Status::ok();
}

std::map<std::string, std::string> MemorySecretStore::contents() const {
  std::lock_guard g(mutex_);
  return secrets_;
}

std::filesystem::path fixture(const std::string& relative) { return std::filesystem::path(QUORVEL_FIXTURES_DIR) / relative; }

bool wait_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout,
                std::chrono::steady_clock::duration poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // `done` runs before each deadline check, so even a zero timeout checks it once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

TimePoint test_epoch() { return *parse_iso_utc("2026-03-10T12:00:00Z"); }

// `log` is declared after clock, dispatcher and out, so all three exist when it is built.
TestEnv::TestEnv() : clock(test_epoch()), dispatcher(clock), log(clock, dispatcher, out) {}

std::vector<std::string> log_messages(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Drops everything up to the first "] ": "[prefix] Sent" becomes "Sent"; other lines stay
    // whole.
    const auto close = line.find("] ");
    lines.push_back(close == std::string::npos ? line : line.substr(close + 2));
  }
  return lines;
}

std::vector<std::string> TestEnv::log_lines() const {
  return log_messages(out.str());
}

bool TestEnv::logged(const std::string& message) const {
  const auto lines = log_lines();
  return std::find(lines.begin(), lines.end(), message) != lines.end();
}

bool ScriptedPrompts::ask_yes_no(const std::string& title, const std::string& text) {
  // Recorded before answering, so questions met with the default answer appear too.
  questions.push_back(title + ": " + text);
  if (answers.empty()) return false;
  const bool yes = answers.front();
  answers.erase(answers.begin());
  return yes;
}
YesNoCancel ScriptedPrompts::ask_yes_no_cancel(const std::string& title, const std::string& text) {
  questions.push_back(title + ": " + text);
  if (choices.empty()) return YesNoCancel::cancel;
  const YesNoCancel choice = choices.front();
  choices.erase(choices.begin());
  return choice;
}
void ScriptedPrompts::show_info(const std::string& title, const std::string& text) { infos.push_back(title + ": " + text); }
void ScriptedPrompts::show_warning(const std::string& title, const std::string& text) {
  warnings.push_back(title + ": " + text);
}
void ScriptedPrompts::show_error(const std::string& title, const std::string& text) { errors.push_back(title + ": " + text); }

}  // namespace quorvel::testing

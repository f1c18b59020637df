// Kills a process that runs a campaign over the loopback servers at random moments, mostly
// around its deliveries, and starts it again until the campaign completes. No contact may get
// a step twice, no step may go missing without being recorded as unconfirmed, a send the log
// reported must be on disk as confirmed (in the data file or its journal), and the data file
// must always read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "engine_harness.h"
#include "support/mailbox_fixture.h"
#include "model/data_store.h"
#include "model/json_reader.h"
#include "model/vault_secret_store.h"

extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::NodeSpec;

constexpr int kMaxKills = 25;
const char* kSteps[] = {"A", "B", "C", "D", "E", "F"};
const char* kContactRoles[] = {"RCPT1", "RCPT2", "RCPT3", "SENDER2", "SENDER1"};  // the sink takes no others

// The child campaign process, its standard output read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    fd_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) kill_now();
    if (fd_ >= 0) close(fd_);
  }
  bool started() const { return pid_ > 0; }

  // The next complete line, or nullopt at `deadline` or when the child has closed its output.
  std::optional<std::string> next_line(steady_clock::time_point deadline) {
    while (true) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      if (eof_) return std::nullopt;
      const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      if (left < 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0)
        eof_ = true;
      else
        pending_.append(buf, static_cast<size_t>(n));
    }
  }
  bool finished_output() const { return eof_ && pending_.find('\n') == std::string::npos; }

  // SIGKILL, then everything it printed before it died.
  std::vector<std::string> kill_now() {
    ::kill(pid_, SIGKILL);
    wait();
    std::vector<std::string> rest;
    while (auto line = next_line(steady_clock::now() + seconds(5))) rest.push_back(*line);
    return rest;
  }
  // The exit code, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool eof_ = false;
  std::string pending_;
};

bool delivery_started(const std::string& line) {
  return line.find("📧 Sending '") != std::string::npos;
}

// "[12:00:00] ✅ Sent 'B' to a@x.test" -> {"a@x.test", "B"}
std::optional<std::pair<std::string, std::string>> reported_send(const std::string& line) {
  static const std::string mark = "✅ Sent '";
  const auto at = line.find(mark);
  if (at == std::string::npos) return std::nullopt;
  const auto node_end = line.find("' to ", at + mark.size());
  if (node_end == std::string::npos) return std::nullopt;
  return std::pair{line.substr(node_end + 5), line.substr(at + mark.size(), node_end - at - mark.size())};
}

// The contact's entry in the data file's tracking of the campaign; null when there is none.
Json tracking_entry(const Json& doc, const std::string& contact) {
  const Json::json_pointer tracking("/campaigns/K/email_tracking");
  return doc.contains(tracking) && doc.at(tracking).contains(contact) ? doc.at(tracking).at(contact) : Json();
}

// What a restart finds: the data file with the journal beside it replayed, in the data file's
// shape (campaign K's tracking entries and status).
Json restored(const fs::path& dir) {
  testing::Workspace ws({.folder = dir});
  ws.store.load_data();
  auto s = ws.state.lock();
  Json tracking = Json::object();
  std::string status;
  if (const auto c = s->find_campaign("K")) {
    for (const auto& [address, entry] : c->view(s).email_tracking) tracking[address] = entry.to_json();
    status = c->view(s).status;
  }
  return Json{{"campaigns", {{"K", {{"email_tracking", tracking}, {"status", status}}}}}};
}

Json step_record(const Json& entry, const std::string& step) {
  const Json::json_pointer record("/steps/" + step);
  return entry.is_object() && entry.contains(record) ? entry.at(record) : Json();
}

int count_messages(const fs::path& maildir, const std::string& needle) {
  int n = 0;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(maildir / sub, ec))
      n += testing::read_file(e.path()).find(needle) != std::string::npos;
  }
  return n;
}

TEST(CampaignKillTest, KilledAtRandomMomentsTheCampaignNeitherRepeatsNorLosesAStep) {
  const auto mail = testing::MailEnv::from_environment();
  ASSERT_TRUE(mail) << "QUORVEL_MAIL_ENV is not set: start tests/servers/mailstack.sh or run through CTest";
  const std::string token = testing::unique_name("kill");
  const std::string sender = (*mail)["SENDER1_USER"];

  // The workspace: one campaign whose steps come an hour apart (a stored wait of 0 would read
  // back as a day), the sender's password in the vault beside the data file, as the
  // application keeps it. Five addresses is all the sink takes, so the flow is long instead.
  testing::EngineHarness h;
  std::map<std::string, fs::path> maildirs;
  for (const char* role : kContactRoles)
    maildirs[(*mail)[std::string(role) + "_USER"]] = (*mail)[std::string(role) + "_MAILDIR"];
  {
    std::vector<std::string> contacts;
    for (const auto& [address, dir] : maildirs) contacts.push_back(address);
    std::vector<NodeSpec> flow;
    for (size_t i = 0; i < std::size(kSteps); ++i) {
      h.add_template(kSteps[i], std::string("Step ") + kSteps[i] + " " + token);
      flow.push_back(NodeSpec::Step(kSteps[i], kSteps[i], i == 0 ? 0.01 : 1,
                                    i + 1 < std::size(kSteps) ? kSteps[i + 1] : ""));
    }
    h.add_campaign("K", contacts, flow);
    auto s = h.state.lock();
    s->sender_accounts.push_back(Json{{"email", sender},
                                      {"smtp_server", "localhost"},
                                      {"smtp_port", (*mail)["SMTPS_PORT"]},
                                      {"name", "Sender"}});
    s->account_limits[sender] = 1000;
  }
  h.store.save_data();
  VaultSecretStore vault(h.dir / "vault");
  ASSERT_TRUE(vault.write(DataStore::account_secret_key(sender), (*mail)["SENDER1_PASSWORD"]));
  const fs::path data_file = h.dir / "email_campaign_data.json";

  // One hour of campaign time is one second of real time.
  const std::vector<std::string> args = {std::string(QUORVEL_HELPERS_DIR) + "/campaign_child",
                                         h.dir.string(),
                                         "K",
                                         isoformat_utc(testing::test_epoch()),
                                         std::to_string(steady_clock::now().time_since_epoch().count()),
                                         "3600",
                                         (*mail)["TEST_CA"],
                                         (*mail)["SMTPS_PORT"],
                                         "bulk"};

  std::mt19937 rng(20260310);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::set<std::pair<std::string, std::string>> reported;  // (contact, step) the log said was sent
  int kills = 0;
  bool completed = false;
  const auto give_up = steady_clock::now() + seconds(45);
  while (kills < kMaxKills && !completed) {
    ASSERT_LT(steady_clock::now(), give_up) << "the campaign made no progress";
    Child child(args);
    ASSERT_TRUE(child.started());
    // Every fifth kill at a random moment after the start; the others at a random offset after
    // this run's first delivery begins (somewhere in its SMTP dialogue) or is reported (where
    // only the save after the send keeps it from becoming unconfirmed).
    const bool anywhere = kills % 5 == 0;
    const bool at_report = uniform(0, 1) == 1;
    auto strike =
        anywhere ? steady_clock::now() + milliseconds(uniform(0, 300)) : steady_clock::time_point::max();
    std::vector<std::string> lines;
    while (steady_clock::now() < strike) {
      auto line = child.next_line(std::min(strike, give_up));
      if (steady_clock::now() >= give_up) break;
      if (!line) {
        if (child.finished_output()) break;
        continue;
      }
      lines.push_back(*line);
      if (!anywhere && strike == steady_clock::time_point::max() &&
          (at_report ? reported_send(*line).has_value() : delivery_started(*line)))
        strike = steady_clock::now() + microseconds(at_report ? uniform(0, 2000) : uniform(0, 50000));
    }
    if (child.finished_output()) {
      ASSERT_EQ(child.wait(), 0) << "the child failed";
      completed = true;
    } else {
      for (auto& line : child.kill_now()) lines.push_back(std::move(line));
      ++kills;
    }
    for (const auto& line : lines)
      if (auto send = reported_send(line)) reported.insert(*send);

    ASSERT_NO_THROW(parse_json_file(data_file)) << "after kill " << kills;
    const Json doc = restored(h.dir);
    for (const auto& [contact, step] : reported) {
      const Json entry = tracking_entry(doc, contact);
      const Json record = step_record(entry, step);
      ASSERT_TRUE(record.is_object() && record.value("status", "") == "sent" &&
                  !record.contains("unconfirmed"))
          << contact << " was reported sent '" << step << "' before kill " << kills
          << ", but a restart finds " << entry.dump();
    }
  }
  if (!completed) {
    Child last(args);
    while (last.next_line(steady_clock::now() + seconds(30))) {
    }
    ASSERT_TRUE(last.finished_output()) << "the last run did not end";
    ASSERT_EQ(last.wait(), 0);
  }
  EXPECT_GE(kills, 15) << "the campaign ended before most kills: they tested little";

  ASSERT_NO_THROW(parse_json_file(data_file));
  const Json doc = restored(h.dir);
  EXPECT_EQ(doc.value(Json::json_pointer("/campaigns/K/status"), ""), "Completed");
  int unconfirmed = 0;
  for (const auto& [contact, maildir] : maildirs) {
    for (const char* step : kSteps) {
      SCOPED_TRACE(contact + " " + step);
      const int received = count_messages(maildir, std::string("Step ") + step + " " + token);
      EXPECT_LE(received, 1) << "received more than once";
      const Json record = step_record(tracking_entry(doc, contact), step);
      ASSERT_TRUE(record.is_object()) << "the step is not recorded";
      const bool in_doubt = record.value("unconfirmed", false);
      unconfirmed += in_doubt;
      // A delivery cut off by a kill may or may not have arrived; any other was received.
      if (!in_doubt) {
        EXPECT_GE(received, 1) << "recorded as sent but never received";
      }
    }
  }
  // At most one delivery is in flight when a kill strikes.
  EXPECT_LE(unconfirmed, kills);
}

}  // namespace
}  // namespace quorvel

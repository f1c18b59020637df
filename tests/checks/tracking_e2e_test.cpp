// Open tracking end to end with our service: a message carries the pixel, a mail client loads
// it, and the next fetch marks the contact in every campaign that has it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "mail/http_client.h"
#include "mail/message_composer.h"
#include "checks/tracking_client.h"
#include "model/json_reader.h"
#include "model/tracking_credentials.h"
#include "support/workspace.h"

extern char** environ;

namespace quorvel {
namespace {

// Runs `quorvel-tracker serve` on a free port for the test's lifetime.
class TrackerProcess {
 public:
  explicit TrackerProcess(const std::filesystem::path& db) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{QUORVEL_TRACKER_EXE, "serve", "--port", "0", "--db", db.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The first line says where it listens; read it (bounded by the process's own start).
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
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
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

TEST(TrackingEndToEnd, PixelLoadBecomesAnOpenInEveryCampaign) {
  testing::Workspace ws;
  TrackerProcess tracker(ws.dir / "tracker.db");
  ASSERT_GT(tracker.port(), 0);
  run(std::string(QUORVEL_TRACKER_EXE) + " register --db '" + (ws.dir / "tracker.db").string() +
      "' --server-url " + tracker.url() + " --write-credentials '" +
      (ws.dir / "tracking_credentials.json").string() + "'");

  std::ostringstream out;
  TrackingCredentials credentials(ws.secrets, out, ws.dir, ws.dir / "config");
  ASSERT_TRUE(credentials.load_tracking_credentials());
  ASSERT_TRUE(credentials.identity().configured());
  ASSERT_FALSE(credentials.identity().tracking_app_secret.empty());

  MessageComposer composer(ws.clock, ws.log);
  const Json sender{{"email", "sender1@quorvel.test"}, {"name", "Sender"}};
  TrackingIdentity identity = credentials.identity();
  identity.private_url_ok = true;  // the tracker runs on this machine
  const ComposedMessage message = composer.compose(sender, "Ann+news@Example.org", "Hi", "Hello", {}, false,
                                                   MessageOptions{}, identity);
  {
    auto s = ws.state.lock();
    for (const char* name : {"A", "B"}) {
      auto c = std::make_shared<Campaign>(name, ws.clock.now());
      Json e = new_tracking_entry();
      e["tracking_id"] = message.tracking_id;
      c->edit(s).email_tracking.put("ann+news@example.org", e);
      s->campaigns.insert({name, c});
    }
  }
  TrackingClient client(ws.state, ws.store, credentials, ws.log, ws.clock);
  EXPECT_EQ(client.check_tracking_pixel_opens(), 0);  // nothing opened yet

  // The mail client loads the image named in the HTML part.
  const std::string pixel =
      TrackingClient::pixel_url(tracker.url(), credentials.identity().tracking_app_id, message.tracking_id,
                                "Ann+news@Example.org");
  const HttpResponse gif = http_get(pixel, {{"User-Agent", "Thunderbird"}}, std::chrono::seconds(10));
  ASSERT_TRUE(gif.ok) << gif.error;
  EXPECT_EQ(gif.status, 200);
  EXPECT_EQ(gif.body.substr(0, 6), "GIF89a");

  EXPECT_EQ(client.check_tracking_pixel_opens(), 2);
  EXPECT_TRUE(ws.logged("📬 PIXEL OPEN: ann+news@example.org in 'A'"));
  EXPECT_TRUE(ws.logged("📬 PIXEL OPEN: ann+news@example.org in 'B'"));
  EXPECT_EQ(client.check_tracking_pixel_opens(), 0);  // fetched opens are not returned again

  // The health check's requests.
  const HttpResponse test = http_get(tracker.url() + "/?quorvel=test", {{"User-Agent", "Quorvel/1.0"}},
                                     std::chrono::seconds(10));
  EXPECT_EQ(parse_json_text(test.body)["success"], true);
  const HttpResponse wrong = http_get(tracker.url() + "/?quorvel=opens&app_id=" +
                                          credentials.identity().tracking_app_id + "&secret=wrong&limit=1",
                                      {{"User-Agent", "Quorvel/1.0"}}, std::chrono::seconds(10));
  EXPECT_EQ(parse_json_text(wrong.body)["success"], false);
  EXPECT_EQ(client.test_tracking_pixel("Quorvel-HealthCheck/1.0").text, "✅ Tracking pixel is working!");
}

}  // namespace
}  // namespace quorvel

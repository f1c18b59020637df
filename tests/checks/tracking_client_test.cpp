// The open-tracking client against a local HTTP server that answers what each case needs.
#include "checks/tracking_client.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <thread>

#include "model/json_reader.h"
#include "model/tracking_credentials.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

// The fixture is also a Workspace, which supplies the state, store, secrets, log, clock and
// directory used by the members below.
class TrackingClientTest : public ::testing::Test, protected testing::Workspace {
 protected:
  void SetUp() override {
    // The handler records the quorvel query parameter (empty when absent) and the User-Agent
    // header, then answers with whatever status and body the current test has set.
    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(mutex);
      queries.push_back(req.params.count("quorvel") ? req.get_param_value("quorvel") : "");
      user_agents.push_back(req.get_header_value("User-Agent"));
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Binding to any free loopback port keeps test runs from clashing over a fixed port.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // The test waits until the server is listening, because a request sent earlier would fail as
    // if the service were unreachable.
    ASSERT_TRUE(testing::wait_until([this] { return server.is_running(); }, std::chrono::seconds(10)));
    // The identity holds an app id, a secret and a base URL that points at the local server.
    credentials.set_identity({"app-1", "sec-1", "http://127.0.0.1:" + std::to_string(port)});
    auto s = state.lock();
    for (const char* name : {"A", "B"}) {
      auto c = std::make_shared<Campaign>(name, clock.now());
      s->campaigns.insert({name, c});
    }
  }
  // stop must come before join, because listen_after_bind only returns once the server is stopped.
  void TearDown() override {
    server.stop();
    thread.join();
  }
  void add_entry(const std::string& campaign, const std::string& address, const std::string& tracking_id,
                 bool opened = false) {
    auto s = state.lock();
    Json e = new_tracking_entry();
    e["opened"] = opened;
    e["tracking_id"] = tracking_id;
    s->find_campaign(campaign)->edit(s).email_tracking.put(address, e);
  }
  // The entry is returned as a copy, so it stays usable after the lock is released.
  Json entry(const std::string& campaign, const std::string& address) {
    auto s = state.lock();
    return s->find_campaign(campaign)->view(s).email_tracking.at(address);
  }

  std::ostringstream credentials_out;
  // credentials is declared before client, so it is already built when client takes it.
  TrackingCredentials credentials{secrets, credentials_out, dir, dir / "config"};
  TrackingClient client{state, store, credentials, log, clock};

  httplib::Server server;
  std::thread thread;
  int port = 0;
  // The mutex guards the recorded queries and user agents, which the server thread writes.
  std::mutex mutex;
  int status = 200;
  std::string body;
  std::vector<std::string> queries, user_agents;
};

TEST_F(TrackingClientTest, AnAddressIsMarkedInEveryCampaignAndAnIdFindsItsEntry) {
  add_entry("A", "ann@x.org", "t-ann");
  add_entry("B", "ann@x.org", "t-ann-b");
  add_entry("B", "bob@x.org", "t-bob");
  // The first open has an empty id, but its trimmed, lowercased email matches ann in A and B. The
  // second open's email is unknown, but its id finds bob, which gives 3 marks.
  body = R"({"success": true, "opens": [
      {"tracking_id": "", "email": " Ann@X.org ", "opened_at": "2026-03-10T11:00:00Z"},
      {"tracking_id": "t-bob", "email": "stranger@y.org", "opened_at": ""}]})";
  EXPECT_EQ(client.check_tracking_pixel_opens(), 3);
  EXPECT_EQ(entry("A", "ann@x.org")["opened_at"], "2026-03-10T11:00:00Z");
  EXPECT_EQ(entry("B", "ann@x.org")["open_source"], "tracking_pixel");
  EXPECT_EQ(entry("B", "bob@x.org")["opened_at"], "2026-03-10T12:00:00Z");  // none reported: now
  EXPECT_TRUE(logged("📬 PIXEL OPEN: ann@x.org in 'A'"));
  EXPECT_TRUE(logged("📬 PIXEL OPEN: bob@x.org in 'B'"));
  EXPECT_EQ(parse_json_file(store.data_file())["campaigns"]["B"]["email_tracking"]["bob@x.org"]["opened"],
            true);
  // All opens come from a single request whose query asks for "opens".
  EXPECT_EQ(queries, std::vector<std::string>{"opens"});
  EXPECT_EQ(user_agents, std::vector<std::string>{"Quorvel/1.0"});
}

TEST_F(TrackingClientTest, AnOpenedEntryIsNeverChangedAndFallsThroughToTheId) {
  add_entry("A", "ann@x.org", "t-ann", /*opened=*/true);
  add_entry("A", "other@x.org", "t-other");
  body = R"({"success": true, "opens": [{"tracking_id": "t-ann", "email": "ann@x.org", "opened_at": "x"},
                                        {"tracking_id": "t-other", "email": "ann@x.org", "opened_at": "y"}]})";
  EXPECT_EQ(client.check_tracking_pixel_opens(), 1);
  EXPECT_FALSE(entry("A", "ann@x.org").contains("opened_at"));
  EXPECT_EQ(entry("A", "other@x.org")["opened_at"], "y");
}

TEST_F(TrackingClientTest, RepliesThatChangeNothing) {
  add_entry("A", "ann@x.org", "t-ann");
  struct Case {
    int status;
    std::string body;
    std::string log;  // expected log line, or "" for none
  } cases[] = {
      {200, R"({"success": true, "opens": []})", ""},
      {200, R"({"success": false, "error": "bad secret"})", ""},
      {200, "  \n", ""},
      {500, R"({"success": true, "opens": [{"email": "ann@x.org"}]})", ""},
      {200, std::string(150, 'z'), "⚠️ Tracking server returned invalid JSON: " + std::string(100, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    status = c.status;
    body = c.body;
    const size_t before = log_lines().size();
    EXPECT_EQ(client.check_tracking_pixel_opens(), 0);
    const auto lines = log_lines();
    if (c.log.empty())
      EXPECT_EQ(lines.size(), before);
    else
      EXPECT_EQ(lines.back(), c.log);
  }
  // No data file is written because none of these replies changed an entry.
  EXPECT_FALSE(std::filesystem::exists(store.data_file()));
}

TEST_F(TrackingClientTest, NoSecretMeansNoRequestAndAnUnreachableServiceIsLogged) {
  // With an empty secret the client returns 0 without sending any request.
  credentials.set_identity({"app-1", "", "http://127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(client.check_tracking_pixel_opens(), 0);
  EXPECT_TRUE(queries.empty());

  // Port 1 on loopback has no listener, so the request fails and the error is logged without the
  // secret in it.
  credentials.set_identity({"app-1", "sec-1", "http://127.0.0.1:1"});
  EXPECT_EQ(client.check_tracking_pixel_opens(), 0);
  ASSERT_FALSE(log_lines().empty());
  EXPECT_EQ(log_lines().back().rfind("⚠️ Tracking check error: ", 0), 0u);
  EXPECT_EQ(log_lines().back().find("sec-1"), std::string::npos);
}

TEST_F(TrackingClientTest, PixelTestReportsTheStatus) {
  // Any body is accepted, and only the status decides the result.
  body = "GIF89a";
  auto r = client.test_tracking_pixel("Quorvel-HealthCheck/1.0");
  EXPECT_EQ(r.text, "✅ Tracking pixel is working!");
  // The pixel test asks for "track" and sends the caller's user agent.
  EXPECT_EQ(queries.back(), "track");
  EXPECT_EQ(user_agents.back(), "Quorvel-HealthCheck/1.0");
  status = 404;
  EXPECT_EQ(client.test_tracking_pixel().text, "⚠️ Server returned: 404");
  credentials.set_identity({"app-1", "sec-1", "http://127.0.0.1:1"});
  EXPECT_EQ(client.test_tracking_pixel().text.rfind("❌ Test failed: ", 0), 0u);
}

}  // namespace
}  // namespace quorvel

// Tests of quorvel-tracker: the service runs in-process on a free loopback port (or, once, as the
// real executable) and is spoken to over HTTP the way the application and mail clients do.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app_secret.h"
#include "command_line.h"
#include "http_service.h"
#include "open_store.h"
#include "pixel.h"
#include "query_string.h"
#include "request_handler.h"

extern char** environ;

namespace quorvel::tracker {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The pattern allows the fraction to be absent, because format_utc omits it when the microseconds
// are zero.
const std::regex kUtcText(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z)");

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-tracker-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern in place and returns the buffer holding the created
    // directory name.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps cleanup failures from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct AppCredentials {
  std::string app_id;
  std::string secret;
};

// Store, handler and HTTP service on 127.0.0.1:<free port>, served on a thread of its own.
class TrackerServer {
 public:
  // store_ is declared before handler_, so the handler binds to a constructed store and only later
  // is the store opened. Failures are recorded with EXPECT and construction carries on.
  explicit TrackerServer(const fs::path& db, HandlerLimits limits = {}) : handler_(store_, limits) {
    const Status opened = store_.open(db);
    EXPECT_TRUE(opened) << opened.message();
    service_ = std::make_unique<HttpService>(handler_, &log_);
    // Port 0 lets the system choose a free port, which port() then reports.
    const Status bound = service_->bind("127.0.0.1", 0);
    EXPECT_TRUE(bound) << bound.message();
    thread_ = std::thread([this] { service_->run(); });
  }
  ~TrackerServer() { stop(); }

  // The joinable check makes a second call harmless, since the destructor calls stop() again after
  // a test has already stopped the service.
  void stop() {
    service_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // The socket listens from bind() on, so a client may connect before run() has started.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", service_->port());
    c.set_url_encode(false);  // the application sends values as they are
    // The timeouts make a service that stops answering fail the test instead of hanging it.
    c.set_connection_timeout(10);
    c.set_read_timeout(10);
    return c;
  }

  httplib::Result get(const std::string& target) const { return client().Get(target.c_str()); }

  AppCredentials add_app(const std::string& name = "test") {
    AppCredentials app{new_app_id(), new_app_secret()};
    const Status st = store_.create_app(app.app_id, name, app.secret);
    EXPECT_TRUE(st) << st.message();
    return app;
  }

  int64_t open_rows() {
    StoreStats stats;
    EXPECT_TRUE(store_.stats(&stats));
    return stats.opens;
  }

  json fetch(const AppCredentials& app, const std::string& extra = "") const {
    // Credentials and extra are concatenated without escaping, matching the client's disabled URL
    // encoding.
    const auto res = get("/?quorvel=opens&app_id=" + app.app_id + "&secret=" + app.secret + extra);
    if (!res) {
      ADD_FAILURE() << "opens request failed: " << httplib::to_string(res.error());
      // The null json returned on transport failure makes later at() calls throw, which also fails
      // the test.
      return json();
    }
    EXPECT_EQ(res->status, 200);
    // With exceptions off, a body that is not JSON parses to a discarded value instead of
    // throwing.
    return json::parse(res->body, nullptr, false);
  }

  // ASSERT_* return from this helper on failure, so later steps of the calling test still run.
  void track(const AppCredentials& app, const std::string& id, const std::string& email) const {
    const auto res = get("/?quorvel=track&a=" + app.app_id + "&id=" + id + "&e=" + email);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
  }

  int port() const { return service_->port(); }
  // REQUIRES: stop() was called (the service writes the log on its threads).
  std::string log_text() const { return log_.str(); }

 private:
  // Members are destroyed in reverse order, so service_ and thread_ go before log_, handler_ and
  // store_, which they use.
  OpenStore store_;
  RequestHandler handler_;
  std::ostringstream log_;
  std::unique_ptr<HttpService> service_;
  std::thread thread_;
};

// Order is preserved, so tests can compare against the oldest-first order the service returns.
std::vector<std::string> tracking_ids(const json& reply) {
  std::vector<std::string> ids;
  for (const auto& o : reply.at("opens")) ids.push_back(o.at("tracking_id"));
  return ids;
}

void expect_pixel(const httplib::Result& res, const std::string& what) {
  ASSERT_TRUE(res) << what << ": " << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200) << what;
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/gif") << what;
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store, no-cache, must-revalidate, private") << what;
  EXPECT_EQ(res->get_header_value("Pragma"), "no-cache") << what;
  EXPECT_EQ(res->get_header_value("Expires"), "0") << what;
  const std::string& gif = res->body;
  // A GIF of exactly 43 bytes is expected. The width and height fields are little-endian 16-bit
  // values after the six-byte signature.
  ASSERT_EQ(gif.size(), 43u) << what;
  EXPECT_EQ(gif.substr(0, 6), "GIF89a") << what;
  EXPECT_EQ(gif[6] | gif[7] << 8, 1) << what << ": width";
  EXPECT_EQ(gif[8] | gif[9] << 8, 1) << what << ": height";
  // Graphic control extension with the transparency flag set.
  EXPECT_EQ(gif.substr(19, 3), "\x21\xf9\x04") << what;
  EXPECT_EQ(gif[22] & 1, 1) << what << ": transparent";
  EXPECT_EQ(gif.back(), ';') << what;
}

// Status, JSON body with success false and an error text.
void expect_json_error(int status, const std::string& body, int want_min, int want_max,
                       const std::string& what) {
  EXPECT_GE(status, want_min) << what;
  EXPECT_LE(status, want_max) << what;
  const json j = json::parse(body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << what << ": " << body;
  // Defaulting to true means a body without "success" fails this check.
  EXPECT_EQ(j.value("success", true), false) << what;
  EXPECT_FALSE(j.value("error", std::string()).empty()) << what;
}

// Sends raw bytes and returns the first response. The connection stays open for writing: the
// library drops its answer to a peer that has half-closed.
std::string raw_exchange(int port, const std::string& bytes) {
  // Raw socket exchanges reach the HTTP layer with bytes a normal client would refuse to send.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The receive timeout bounds each recv, so a server that never answers ends the loop after 10 s.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    static const std::regex length_header(R"(\r\nContent-Length: (\d+)\r\n)", std::regex::icase);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      answer.append(buf, static_cast<size_t>(n));
      const auto head_end = answer.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::smatch m;
      // The head is kept through the last header's CRLF, so the pattern can match a Content-Length
      // on the final header line.
      const std::string head = answer.substr(0, head_end + 2);
      // A head without Content-Length is taken to have an empty body.
      const size_t length = std::regex_search(head, m, length_header) ? std::stoul(m[1]) : 0;
      // With the blank line at offset 100 and Content-Length 43, reading stops once 147 bytes
      // arrived, and any extra bytes are dropped.
      if (answer.size() >= head_end + 4 + length) {
        answer.resize(head_end + 4 + length);
        break;
      }
    }
  }
  ::close(fd);
  return answer;
}

// A missing or malformed status line yields -1, which fails any expected status range.
int raw_status(const std::string& answer) {
  std::smatch m;
  static const std::regex status_line(R"(^HTTP/1\.[01] (\d{3}) )");
  return std::regex_search(answer, m, status_line) ? std::stoi(m[1]) : -1;
}

std::string raw_body(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Each case compares the opens row count before and after, so a case passes only if exactly its
// expected number of rows was added.
TEST(Pixel, EveryPixelRequestAnswersTheTransparentGifAndRecordsOnlyValidOnes) {
  TempDir dir;
  TrackerServer server(dir.path() / "t.db");
  const AppCredentials app = server.add_app();
  // 2000 bytes exceeds the default 1024-byte limit per parameter.
  const std::string big(2000, 'x');
  struct Case {
    std::string name;
    std::string target;
    bool head;
    int recorded;
  };
  const std::vector<Case> cases = {
      {"known app", "/?quorvel=track&a=" + app.app_id + "&id=t1&e=a@example.com", false, 1},
      {"known app, HEAD", "/?quorvel=track&a=" + app.app_id + "&id=t2&e=b@example.com", true, 1},
      {"known app, id only", "/?quorvel=track&a=" + app.app_id + "&id=t3", false, 1},
      {"unknown app", "/?quorvel=track&a=app_unknown&id=t4&e=c@example.com", false, 0},
      {"no app id", "/?quorvel=track&id=t5&e=d@example.com", false, 0},
      {"no id and no address", "/?quorvel=track&a=" + app.app_id, false, 0},
      {"no parameters", "/?quorvel=track", false, 0},
      {"oversized address", "/?quorvel=track&a=" + app.app_id + "&id=t6&e=" + big + "@example.com", false, 0},
      {"oversized tracking id", "/?quorvel=track&a=" + app.app_id + "&id=" + big + "&e=e@example.com", false,
       0},
      {"oversized app id", "/?quorvel=track&a=" + big + "&id=t7&e=f@example.com", false, 0},
      {"bad escapes", "/?quorvel=track&a=" + app.app_id + "&id=%zz%&e=%00%ff", false, 1},
  };
  for (const Case& c : cases) {
    const int64_t before = server.open_rows();
    httplib::Client client = server.client();
    const auto res = c.head ? client.Head(c.target.c_str()) : client.Get(c.target.c_str());
    // A HEAD reply has no body, so only its status and headers can be checked.
    if (c.head) {
      ASSERT_TRUE(res) << c.name;
      EXPECT_EQ(res->status, 200) << c.name;
      EXPECT_EQ(res->get_header_value("Content-Type"), "image/gif") << c.name;
      EXPECT_EQ(res->get_header_value("Cache-Control"), kNoCache) << c.name;
    } else {
      expect_pixel(res, c.name);
    }
    EXPECT_EQ(server.open_rows() - before, c.recorded) << c.name;
  }
}

// The addresses are sent unencoded, and each expected value shows how the parser reads it: '+',
// '&' and '=' stay literal, %40 and %2E are decoded, and an incomplete "%2" stays as it is.
TEST(Pixel, RecipientIsReadAsTheApplicationWroteIt) {
  TempDir dir;
  TrackerServer server(dir.path() / "t.db");
  const AppCredentials app = server.add_app();
  // The application inserts addresses without percent-encoding.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"jane+news@example.com", "jane+news@example.com"},   {"a%40b.example", "a@b.example"},
      {"o&neil@example.com", "o&neil@example.com"},         {"x=y@example.com", "x=y@example.com"},
      {"Mixed.Case@Example.COM", "Mixed.Case@Example.COM"}, {"bad%2Ename%2", "bad.name%2"},
  };
  for (size_t i = 0; i < cases.size(); ++i) server.track(app, "t" + std::to_string(i), cases[i].first);
  const json reply = server.fetch(app);
  ASSERT_EQ(reply.at("opens").size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(reply["opens"][i]["email"], cases[i].second) << cases[i].first;
    EXPECT_EQ(reply["opens"][i]["tracking_id"], "t" + std::to_string(i));
  }
}

TEST(QueryStringParse, KeepsPlusJoinsBareSegmentsAndDecodesEscapes) {
  struct Case {
    std::string target;
    std::string key;
    std::optional<std::string> value;
  };
  // Per these cases, the first of repeated keys wins, empty segments are skipped, a bare key reads
  // as "", text after '#' is ignored, and escapes in keys are decoded.
  const std::vector<Case> cases = {
      {"/?quorvel=track&e=a+b@x.com", "e", "a+b@x.com"},
      {"/?e=a&b@x.com&id=1", "e", "a&b@x.com"},
      {"/?e=a&b@x.com&id=1", "id", "1"},
      {"/?id=%26%3D&e=x", "id", "&="},
      {"/?a=1&a=2", "a", "1"},
      {"/?a=1&&b=2&", "b", "2"},
      {"/?a=1&&b=2&", "a", "1"},
      {"/?flag&x=1", "flag", ""},
      {"/?x=1#e=2", "e", std::nullopt},
      {"/path-only", "a", std::nullopt},
      {"quorvel=test", "quorvel", "test"},
      {"/?%71uorvel=test", "quorvel", "test"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QueryString::parse(c.target).get(c.key), c.value) << c.target << " " << c.key;
}

// Opens from other apps are sent in between, so the test also shows each app sees only its own
// rows.
TEST(Opens, ReturnsUnfetchedOpensOldestFirstAndMarksThemFetched) {
  TempDir dir;
  TrackerServer server(dir.path() / "t.db");
  const AppCredentials app = server.add_app();
  const AppCredentials other = server.add_app("other");
  server.track(app, "t1", "one@example.com");
  server.track(other, "o1", "other@example.com");
  server.track(app, "t2", "two@example.com");
  server.track(app, "t1", "one@example.com");  // a repeat load is an open of its own

  json reply = server.fetch(app);
  EXPECT_EQ(reply.at("success"), true);
  // count equals the three opens returned here, then drops to 0 once they are marked fetched.
  EXPECT_EQ(reply.at("count"), 3);
  EXPECT_EQ(tracking_ids(reply), (std::vector<std::string>{"t1", "t2", "t1"}));
  EXPECT_EQ(reply["opens"][0]["email"], "one@example.com");
  for (const auto& o : reply["opens"])
    EXPECT_TRUE(std::regex_match(o.at("opened_at").get<std::string>(), kUtcText));
  EXPECT_TRUE(std::regex_match(reply.at("server_time").get<std::string>(), kUtcText));

  reply = server.fetch(app);
  EXPECT_EQ(reply.at("success"), true);
  EXPECT_EQ(reply.at("count"), 0);
  EXPECT_TRUE(reply.at("opens").empty());

  server.track(app, "t3", "three@example.com");
  reply = server.fetch(app);
  EXPECT_EQ(reply.at("count"), 1);
  EXPECT_EQ(tracking_ids(reply), std::vector<std::string>{"t3"});

  // Another app's opens are its own.
  reply = server.fetch(other);
  EXPECT_EQ(tracking_ids(reply), std::vector<std::string>{"o1"});
}

TEST(Opens, LimitReturnsThatManyAndLeavesTheRestForTheNextFetch) {
  TempDir dir;
  HandlerLimits limits;
  limits.max_page = 4;  // a reply never holds more, with or without a limit
  TrackerServer server(dir.path() / "t.db", limits);
  const AppCredentials app = server.add_app();
  for (int i = 1; i <= 9; ++i) server.track(app, "t" + std::to_string(i), "x@example.com");
  struct Step {
    std::string extra;
    int count_before;
    std::vector<std::string> ids;
  };
  // Worked trace with max_page 4 and nine opens: limit=1 returns t1 while 9 are unfetched; limit=2
  // returns t2 and t3 (8 unfetched); limit=100 is clamped to 4 (6 unfetched); no limit uses 4 but
  // only t8 and t9 remain; then nothing is left.
  const std::vector<Step> steps = {
      {"&limit=1", 9, {"t1"}}, {"&limit=2", 8, {"t2", "t3"}}, {"&limit=100", 6, {"t4", "t5", "t6", "t7"}},
      {"", 2, {"t8", "t9"}},   {"&limit=1", 0, {}},
  };
  for (const Step& s : steps) {
    const json reply = server.fetch(app, s.extra);
    EXPECT_EQ(reply.at("count"), s.count_before) << s.extra;
    EXPECT_EQ(tracking_ids(reply), s.ids) << s.extra;
  }
}

TEST(Opens, RefusedCredentialsAnswerSuccessFalseAndFetchNothing) {
  TempDir dir;
  TrackerServer server(dir.path() / "t.db");
  const AppCredentials app = server.add_app();
  const AppCredentials other = server.add_app("other");
  server.track(app, "t1", "one@example.com");
  std::string wrong = app.secret;
  // Switching the last character between '0' and '1' always produces a secret that differs from
  // the real one.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"one character off", "app_id=" + app.app_id + "&secret=" + wrong},
      {"another app's secret", "app_id=" + app.app_id + "&secret=" + other.secret},
      {"unknown app id", "app_id=app_000000000000000000000000&secret=" + app.secret},
      {"secret with a suffix", "app_id=" + app.app_id + "&secret=" + app.secret + "x"},
  };
  for (const auto& [name, query] : refused) {
    const auto res = server.get("/?quorvel=opens&" + query);
    ASSERT_TRUE(res) << name;
    // 200 so that the application's health check shows the error text.
    expect_json_error(res->status, res->body, 200, 200, name);
    EXPECT_EQ(json::parse(res->body).count("opens"), 0u) << name;
  }
  // The refused attempts marked nothing as fetched, so t1 is still delivered.
  EXPECT_EQ(tracking_ids(server.fetch(app)), std::vector<std::string>{"t1"});
}

TEST(TestOperation, ReportsVersionTimeAndTableCounts) {
  TempDir dir;
  TrackerServer server(dir.path() / "t.db");
  const AppCredentials app = server.add_app();
  server.add_app("second");
  for (int i = 0; i < 3; ++i) server.track(app, "t" + std::to_string(i), "x@example.com");
  const auto res = server.get("/?quorvel=test");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  const json j = json::parse(res->body);
  EXPECT_EQ(j.at("success"), true);
  EXPECT_EQ(j.at("message"), std::string(kServiceName) + " " + kServiceVersion);
  EXPECT_TRUE(std::regex_match(j.at("server_time").get<std::string>(), kUtcText));
  // Two apps were created and three pixels loaded, so the expected counts are 2 and 3.
  EXPECT_EQ(j.at("database").at("apps_table"), "ok (2 apps)");
  EXPECT_EQ(j.at("database").at("opens_table"), "ok (3 opens)");
}

TEST(BadRequests, AnswerA4xxJsonError) {
  TempDir dir;
  TrackerServer server(dir.path() / "t.db");
  const AppCredentials app = server.add_app();
  const std::string creds = "app_id=" + app.app_id + "&secret=" + app.secret;
  // These cover a missing or empty operation, a wrong path, missing credentials, an oversized
  // secret and every form of limit the parser rejects, including one too large for int64_t.
  const std::vector<std::string> targets = {
      "/",
      "/?",
      "/?quorvel=",
      "/?quorvel=nope",
      "/?QUORVEL=test",
      "/?foo=bar",
      "/other?quorvel=test",
      "/other?quorvel=track&a=" + app.app_id + "&id=t1&e=x@example.com",
      "/?quorvel=opens",
      "/?quorvel=opens&app_id=" + app.app_id,
      "/?quorvel=opens&secret=" + app.secret,
      "/?quorvel=opens&app_id=" + app.app_id + "&secret=" + std::string(3000, 's'),
      "/?quorvel=opens&" + creds + "&limit=abc",
      "/?quorvel=opens&" + creds + "&limit=0",
      "/?quorvel=opens&" + creds + "&limit=-1",
      "/?quorvel=opens&" + creds + "&limit=99999999999999999999999",
      "/?quorvel=%00%01%02",
  };
  for (const std::string& target : targets) {
    const auto res = server.get(target);
    ASSERT_TRUE(res) << target;
    expect_json_error(res->status, res->body, 400, 499, target);
  }
  // Requests the HTTP layer refuses before they reach the service.
  const char tls_hello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n";
  // Each raw request is malformed, over size, uses a method other than GET, or carries a large
  // body, and each must still get a 4xx JSON error.
  const std::vector<std::pair<std::string, std::string>> raw = {
      {"garbage line", "GARBAGE\r\n\r\n"},
      {"binary", std::string(tls_hello, sizeof tls_hello - 1)},
      {"request line over 8 KB",
       "GET /?quorvel=test&x=" + std::string(9000, 'x') + " HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"post", "POST /?quorvel=test HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"},
      {"large body",
       "PUT / HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b')},
  };
  for (const auto& [name, bytes] : raw) {
    const std::string answer = raw_exchange(server.port(), bytes);
    expect_json_error(raw_status(answer), raw_body(answer), 400, 499, name);
  }
  // Nothing was recorded by any of them, and the service still answers.
  EXPECT_EQ(server.open_rows(), 0);
  const auto res = server.get("/?quorvel=test");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Eight client threads each load 50 distinct pixels while a ninth thread keeps fetching in small
// pages.
TEST(Concurrency, ParallelPixelLoadsAreAllRecordedAndFetchedOnce) {
  TempDir dir;
  TrackerServer server(dir.path() / "t.db");
  const AppCredentials app = server.add_app();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client client = server.client();
      for (int i = 0; i < kPerThread; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        const auto res = client.Get(
            ("/?quorvel=track&a=" + app.app_id + "&id=" + id + "&e=u" + id + "@example.com").c_str());
        // A load counts only when the status is 200 and the exact GIF came back.
        if (res && res->status == 200 && res->body == pixel_gif()) ++answered;
      }
    });
  }
  // A fetch running at the same time must neither lose nor repeat an open.
  std::multiset<std::string> fetched;
  std::atomic<bool> loading{true};
  std::thread fetcher([&] {
    while (loading) {
      // limit=7 keeps pages small, so fetches interleave with the inserts many times.
      for (const auto& id : tracking_ids(server.fetch(app, "&limit=7"))) fetched.insert(id);
    }
  });
  for (auto& th : threads) th.join();
  loading = false;
  fetcher.join();
  // A final fetch without a limit collects what the loop left. With the default max_page of 1000,
  // 400 rows fit on one page.
  for (const auto& id : tracking_ids(server.fetch(app))) fetched.insert(id);

  EXPECT_EQ(answered, kThreads * kPerThread);
  EXPECT_EQ(server.open_rows(), kThreads * kPerThread);
  // The multiset size catches lost opens and the set size catches repeated ones; both must equal
  // 400.
  EXPECT_EQ(fetched.size(), size_t(kThreads * kPerThread));
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()).size(), size_t(kThreads * kPerThread));
}

TEST(Storage, SecretIsStoredHashedAndOpensKeepAgentAndForwardedAddress) {
  TempDir dir;
  const fs::path db = dir.path() / "t.db";
  AppCredentials app;
  {
    // The server lives in its own block, so it is stopped and destroyed before the file is opened
    // directly.
    TrackerServer server(db);
    app = server.add_app();
    httplib::Client client = server.client();
    const auto res =
        client.Get(("/?quorvel=track&a=" + app.app_id + "&id=t1&e=x@example.com").c_str(),
                   {{"User-Agent", "TestMail/2.0"}, {"X-Forwarded-For", "198.51.100.7, 203.0.113.9"}});
    expect_pixel(res, "forwarded");
  }
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto one_row = [&](const char* sql) {
    std::vector<std::string> row;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    if (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        row.emplace_back(static_cast<const char*>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i));
    sqlite3_finalize(st);
    return row;
  };
  const auto apps = one_row("SELECT app_id, secret_hash FROM apps");
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0], app.app_id);
  EXPECT_EQ(apps[1].size(), kSecretHashBytes);
  // The raw secret must not appear inside the stored hash bytes, and the hash must equal
  // hash_secret(secret).
  EXPECT_EQ(apps[1].find(app.secret), std::string::npos);
  const SecretHash hash = hash_secret(app.secret);
  EXPECT_EQ(apps[1], std::string(hash.begin(), hash.end()));
  const auto open = one_row("SELECT user_agent, client_ip FROM opens");
  // The in-process client connects from loopback, so the last X-Forwarded-For entry is stored as
  // the client address.
  EXPECT_EQ(open, (std::vector<std::string>{"TestMail/2.0", "203.0.113.9"}));
  sqlite3_close(conn);
}

TEST(ClientAddress, ForwardedForIsTrustedOnlyFromALocalProxy) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"127.0.0.1", "198.51.100.7, 203.0.113.9", "203.0.113.9"},
      {"::1", "203.0.113.9", "203.0.113.9"},
      {"::ffff:127.0.0.1", " 2001:db8::1 ", "2001:db8::1"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "1.2.3.4, ", "127.0.0.1"},
      {"192.0.2.10", "203.0.113.9", "192.0.2.10"},
  };
  // Per these cases, the header is used only when the peer is a loopback address; its last entry
  // is taken, trimmed, and an empty last entry falls back to the peer.
  for (const auto& [peer, header, want] : cases)
    EXPECT_EQ(client_ip(peer, header), want) << peer << " / " << header;
}

TEST(RequestLog, OneLinePerRequestWithoutSecretsOrAddresses) {
  TempDir dir;
  std::string log;
  AppCredentials app;
  {
    TrackerServer server(dir.path() / "t.db");
    app = server.add_app();
    server.track(app, "t1", "private.person@example.com");
    server.fetch(app);
    // The secret carries a prefix, so this request is refused, and the refusal is logged as line
    // three.
    server.get("/?quorvel=opens&app_id=" + app.app_id + "&secret=wrong-" + app.secret);
    server.get("/?quorvel=test");
    raw_exchange(server.port(), "GARBAGE\r\n");
    server.stop();
    log = server.log_text();
  }
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Five lines are expected: track, fetch, refused fetch, test, and the malformed request.
  ASSERT_EQ(lines.size(), 5u) << log;
  EXPECT_NE(lines[0].find(" track 200"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find(" opens 200 refused"), std::string::npos) << lines[2];
  // Neither the secret nor the local part of the address may reach the log.
  EXPECT_EQ(log.find(app.secret), std::string::npos);
  EXPECT_EQ(log.find("private.person"), std::string::npos);
}

TEST(Register, WritesACredentialsFileTheServiceAccepts) {
  TempDir dir;
  const fs::path db = dir.path() / "t.db";
  const fs::path creds = dir.path() / "tracking_credentials.json";
  std::ostringstream out, err;
  const int code =
      CommandLine(out, err).run({"register", "--db", db.string(), "--name", "desk", "--server-url",
                                 "https://track.example.com/", "--write-credentials", creds.string()});
  ASSERT_EQ(code, 0) << err.str();

  std::ifstream file(creds);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const json doc = json::parse(text, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << text;
  EXPECT_EQ(doc.size(), 3u);
  EXPECT_LT(text.find("\"app_id\""), text.find("\"app_secret\""));
  EXPECT_LT(text.find("\"app_secret\""), text.find("\"server_url\""));
  // The file must begin with an opening brace followed by app_id at two-space indent, and keys
  // must appear in the order app_id, app_secret, server_url.
  EXPECT_EQ(text.rfind("{\n  \"app_id\": ", 0), 0u) << text;
  EXPECT_EQ(doc.at("server_url"), "https://track.example.com");
  const std::string app_id = doc.at("app_id");
  const std::string secret = doc.at("app_secret");
  EXPECT_NE(out.str().find(app_id), std::string::npos);
  EXPECT_NE(out.str().find(secret), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(creds.c_str(), &st), 0);
  // The credentials file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same database opened by a fresh server must accept the registered credentials for both
  // track and opens.
  TrackerServer server(db);
  server.track({app_id, secret}, "t1", "x@example.com");
  const json reply = server.fetch({app_id, secret});
  EXPECT_EQ(reply.at("success"), true);
  EXPECT_EQ(tracking_ids(reply), std::vector<std::string>{"t1"});
}

TEST(Register, RefusesBadCommandLines) {
  TempDir dir;
  const fs::path creds = dir.path() / "c.json";
  // The cases are a non-HTTP server URL, an unknown flag, a flag without its value, an
  // out-of-range or non-numeric port, an unknown command and no arguments at all.
  const std::vector<std::vector<std::string>> cases = {
      {"register", "--db", (dir.path() / "t.db").string(), "--server-url", "ftp://x", "--write-credentials",
       creds.string()},
      {"register", "--db", (dir.path() / "t.db").string(), "--bogus", "1", "--write-credentials",
       creds.string()},
      {"register", "--db"},
      {"serve", "--port", "70000"},
      {"serve", "--port", "12ab"},
      {"frobnicate"},
      {},
  };
  for (const auto& args : cases) {
    std::ostringstream out, err;
    // Exit code 2 together with a message on err marks a refused command line.
    EXPECT_EQ(CommandLine(out, err).run(args), 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(err.str().empty());
  }
  // No case may leave a credentials file behind.
  EXPECT_FALSE(fs::exists(creds));
}

// Reads the child's first line within the deadline.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // Each wait gets only the time left until the deadline, and a timeout, error or closed pipe
    // ends the read.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  // Bytes after the first newline are dropped; with no newline, everything read is returned.
  return line.substr(0, line.find('\n'));
}

TEST(Executable, ServesOnAFreePortAndStopsOnSigterm) {
  TempDir dir;
  int pipe_fds[2];
  // O_CLOEXEC keeps the child from inheriting both pipe ends; dup2 gives it a plain copy as
  // stdout.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // stderr goes to /dev/null, so only stdout output reaches the pipe.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string db = (dir.path() / "t.db").string();
  std::vector<std::string> args = {QUORVEL_TRACKER_EXE, "serve", "--port", "0", "--db", db};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, QUORVEL_TRACKER_EXE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // A pidfd becomes readable when the process exits, which lets the test wait with a timeout. If
  // the call fails, the test skips straight to waitpid.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The first line the child writes must report the port it chose for "--port 0".
  const std::string line = read_line(pipe_fds[0], deadline);
  ::close(pipe_fds[0]);
  std::smatch m;
  const bool listening = std::regex_match(line, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"));
  EXPECT_TRUE(listening) << line;
  if (listening) {
    httplib::Client client("127.0.0.1", std::stoi(m[1]));
    client.set_read_timeout(10);
    const auto res = client.Get("/?quorvel=test");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body).at("success"), true);
  }
  // The service must exit with status 0 after SIGTERM; waitpid then reaps the child.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 30000), 1) << "no exit within 30 s of SIGTERM";
    ::close(pidfd);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The handler is called directly, without HTTP, on random targets built from query syntax, key
// names, bad escapes, a NUL byte, invalid UTF-8, the real app id and an oversized number.
TEST(Robustness, RandomTargetsNeverBreakTheHandler) {
  TempDir dir;
  OpenStore store;
  ASSERT_TRUE(store.open(dir.path() / "t.db"));
  const std::string app_id = new_app_id();
  ASSERT_TRUE(store.create_app(app_id, "fuzz", new_app_secret()));
  RequestHandler handler(store);
  const std::vector<std::string> pieces = {"/",       "?",
                                           "&",       "=",
                                           "%",       "%4",
                                           "%41",     "#",
                                           "quorvel", "track",
                                           "opens",   "test",
                                           "a",       "id",
                                           "e",       "app_id",
                                           "secret",  "limit",
                                           "+",       "@",
                                           "-1",      std::string(1, '\0'),
                                           "\xff",    "\xc3\x28",
                                           app_id,    "99999999999999999999"};
  // The fixed seed makes every run produce the same 5000 targets.
  std::mt19937 rng(20240601);
  for (int i = 0; i < 5000; ++i) {
    // Odd iterations start with "/?"; the rest usually have a path other than "/" and must get
    // 404.
    std::string target = i % 2 ? "/?" : "";
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) target += pieces[rng() % pieces.size()];
    Reply reply;
    ASSERT_NO_THROW(reply = handler.handle(target, "fuzz", "127.0.0.1")) << target;
    if (reply.content_type == "image/gif") {
      EXPECT_EQ(reply.status, 200) << target;
      EXPECT_EQ(reply.body, pixel_gif());
    } else {
      const json j = json::parse(reply.body, nullptr, false);
      ASSERT_TRUE(j.is_object()) << target;
      EXPECT_TRUE(reply.status == 200 || (reply.status >= 400 && reply.status < 500)) << target;
      // A 200 JSON reply can also be a refused opens call with success false, so success is
      // expected only from the test operation.
      EXPECT_EQ(j.value("success", false), reply.status == 200 && reply.operation == "test") << target;
    }
  }
}

}  // namespace
}  // namespace quorvel::tracker

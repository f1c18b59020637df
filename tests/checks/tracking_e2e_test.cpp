// Open tracking end to end with our service: a message carries the pixel, a mail client loads
// it, and the next fetch marks the contact in every campaign that has it.
#include <gtest/gtest.h>

#include "checks/tracking_client.h"
#include "mail/http_client.h"
#include "mail/message_composer.h"
#include "model/json_reader.h"
#include "model/tracking_credentials.h"
#include "support/tracker_process.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

TEST(TrackingEndToEnd, PixelLoadBecomesAnOpenInEveryCampaign) {
  testing::Workspace ws;
  testing::TrackerProcess tracker(QUORVEL_TRACKER_EXE, ws.dir / "tracker.db");
  ASSERT_GT(tracker.port(), 0);
  tracker.register_app(ws.dir / "tracking_credentials.json");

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

// Several threads change campaigns and save while another reads; run under ThreadSanitizer
// in CI. Afterwards the file must hold every change.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "model/json_reader.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

TEST(StateStress, ConcurrentChangesSavesAndReadsStayConsistent) {
  testing::Workspace ws;
  constexpr int kWriters = 3;
  constexpr int kChanges = 300;
  {
    // Each writer gets its own campaign, C0 to C2, created before any thread starts so that
    // find_campaign in the threads cannot miss.
    auto s = ws.state.lock();
    for (int w = 0; w < kWriters; ++w) {
      const std::string name = "C" + std::to_string(w);
      s->campaigns.insert({name, std::make_shared<Campaign>(name, ws.clock.now())});
    }
  }

  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      // The lock lives only for this statement; the shared_ptr keeps the campaign reachable for
      // the whole loop.
      std::shared_ptr<Campaign> mine = ws.state.lock()->find_campaign("C" + std::to_string(w));
      for (int i = 0; i < kChanges; ++i) {
        {
          auto s = ws.state.lock();
          // All three changes below happen inside one lock, so a reader holding the lock sees
          // total_emails_sent equal to the number of tracking entries.
          auto& d = mine->edit(s);
          const std::string addr = "c" + std::to_string(i) + "@x.org";
          Json entry = new_tracking_entry();
          entry["steps"]["s1"] = Json{{"sent_at", isoformat_utc(ws.clock.now())}, {"status", "sent"}};
          d.email_tracking.put(addr, entry);
          d.contact_current_nodes.insert_or_assign(addr, std::nullopt);
          d.campaign_progress.total_emails_sent++;
        }
        mine->campaign_paused = (i % 2) == 0;
        // Saves at i = 0, 50, and so on up to 250, six per writer, racing with the saver thread.
        if (i % 50 == 0) ws.store.save_data();
      }
    });
  }
  threads.emplace_back([&] {
    while (!done) ws.store.save_data();
  });
  std::atomic<size_t> reads{0};
  threads.emplace_back([&] {
    while (!done) {
      auto s = ws.state.lock();
      for (const auto& [name, c] : s->campaigns) {
        const auto& d = c->view(s);
        ASSERT_EQ(static_cast<size_t>(d.campaign_progress.total_emails_sent), d.email_tracking.size());
      }
      ++reads;
    }
  });
  // Writers are the first kWriters threads; done is set only after they finish, so the saver and
  // the reader run through every change.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  done = true;
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  // A save after every thread has stopped, so the file holds each campaign's last state.
  ws.store.save_data();
  const Json doc = parse_json_file(ws.dir / "email_campaign_data.json");
  for (int w = 0; w < kWriters; ++w) {
    const Json& c = doc["campaigns"]["C" + std::to_string(w)];
    EXPECT_EQ(c["email_tracking"].size(), static_cast<size_t>(kChanges));
    EXPECT_EQ(c["campaign_progress"]["total_emails_sent"], kChanges);
    // The last pass has i = 299, which is odd, so the flag ends false.
    EXPECT_EQ(c["campaign_paused"], false);  // the last change of the flag
  }
  EXPECT_GT(reads.load(), 0u);
}

}  // namespace
}  // namespace quorvel

// Typed views and edits over tracking entries, the one rule of a sent step, and the index of
// sent messages that the tracking table keeps.
#include "model/tracking_entry.h"

#include <gtest/gtest.h>

#include "model/campaign.h"

namespace quorvel {
namespace {

// Parses the JSON text of a case into a Json value.
Json parsed(const char* text) {
  return Json::parse(text);
}

TEST(TrackingEntry, StepRecordCountsAsSentByOneRule) {
  struct Case {
    const char* record;
    bool sent;
  } cases[] = {
      {R"({"sent_at": "2026-01-05T10:00:00Z", "status": "sent"})", true},
      {R"({"status": "done"})", true},
      {R"({"sent_at": "2026-01-05T10:00:00Z"})", true},
      {R"({"status": "failed"})", false},
      {R"({})", false},
      {R"("sent")", false},
  };
  // A step counts as sent when it has sent_at or its status is sent or done; failed records, empty
  // records and non-objects do not.
  for (const auto& c : cases) {
    // The record is packed and read through a view rather than as Json.
    const PackedJson record(parsed(c.record));
    EXPECT_EQ(StepRecordView(record.view()).was_sent(), c.sent) << c.record;
  }
}

TEST(TrackingEntry, EditsKeepUnknownKeysAndTheirOrderAndNeverMoveAFlagTwice) {
  Json entry = parsed(
      R"({"custom": 1, "opened": false, "replied": false, "bounced": false, "steps": {}, "z": "keep"})");
  // The edit changes entry in place.
  TrackingEntryEdit edit(entry);
  EXPECT_TRUE(edit.mark_opened(open_source::return_receipt, "2026-01-05T10:00:00Z"));
  // Each flag moves only once: a second open, reply or bounce returns false and keeps the first
  // time.
  EXPECT_FALSE(edit.mark_opened(open_source::tracking_pixel, "2026-01-06T10:00:00Z"));
  EXPECT_TRUE(edit.mark_replied("2026-01-07T10:00:00Z"));
  EXPECT_FALSE(edit.mark_replied("2026-01-08T10:00:00Z"));
  EXPECT_TRUE(edit.mark_bounced("2026-01-09T10:00:00Z"));
  EXPECT_FALSE(edit.mark_bounced("2026-01-10T10:00:00Z"));

  std::vector<std::string> keys;
  for (const auto& [k, v] : entry.items()) keys.push_back(k);
  // Keys already present keep their places, and new ones are appended in the order they were first
  // set.
  EXPECT_EQ(keys, (std::vector<std::string>{"custom", "opened", "replied", "bounced", "steps", "z",
                                            "opened_at", "open_source", "replied_at", "bounced_at"}));
  // A reply opens at the reply's time, whatever opened it before.
  EXPECT_EQ(entry["opened_at"], "2026-01-07T10:00:00Z");
  EXPECT_EQ(entry["open_source"], "reply");
  EXPECT_EQ(entry["replied_at"], "2026-01-07T10:00:00Z");
  EXPECT_EQ(entry["bounced_at"], "2026-01-09T10:00:00Z");

  // Clearing the reply drops replied_at and sets replied back to false.
  edit.clear_replied();
  EXPECT_FALSE(entry.contains("replied_at"));
  EXPECT_EQ(entry["replied"], false);
}

TEST(TrackingEntry, LatestSentAndTheThreadFollowedBackThroughTheRecords) {
  Json entry = new_tracking_entry();
  TrackingEntryEdit edit(entry);
  // in_reply_to, the eighth field, links each send to the one before it: second to m1, third to
  // m2.
  StepSend first{"2026-01-05T10:00:00Z", "<m1@a.org>", "t1", "id-a", "A", "s@a.org", "Hello", "", false};
  StepSend second{"2026-01-06T10:00:00Z", "<m2@a.org>", "t2", "id-b", "B", "s@a.org", "Re: Hello",
                  "<m1@a.org>",           false};
  StepSend third{"2026-01-07T10:00:00Z", "<m3@a.org>", "t3", "id-c", "C", "s@a.org", "Re: Hello",
                 "<m2@a.org>",           false};
  // Stored out of time order: the latest is found by its send time.
  edit.record_step("step_3", third);
  edit.record_step("step_1", first);
  edit.record_step("step_2", second);
  const PackedJson packed(entry);
  const TrackingEntryView view(packed.view());
  // All three steps count as sent.
  EXPECT_EQ(view.sent_count(), 3u);
  const auto latest = view.latest_sent();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->first, "step_3");
  EXPECT_EQ(latest->second.message_id(), "<m3@a.org>");
  EXPECT_EQ(latest->second.in_reply_to(), "<m2@a.org>");
  // The thread is followed back through in_reply_to: m3 replies to m2, whose record replies to m1,
  // whose record has none; the result is oldest first.
  EXPECT_EQ(thread_references(view, latest->second), (std::vector<std::string>{"<m1@a.org>", "<m2@a.org>"}));
  // The first send replies to nothing, so its thread is empty.
  EXPECT_EQ(thread_references(view, view.step("step_1")), std::vector<std::string>{});
  EXPECT_EQ(view.step("step_2").template_id(), "id-b");
  EXPECT_EQ(view.step("step_2").subject(), "Re: Hello");
}

TEST(TrackingEntry, ThreadWithALoopInItsRecordsEnds) {
  Json entry = new_tracking_entry();
  TrackingEntryEdit edit(entry);
  edit.record_step("a",
                   StepSend{"2026-01-05T10:00:00Z", "<x@a.org>", "", "", "", "", "", "<y@a.org>", false});
  edit.record_step("b",
                   StepSend{"2026-01-06T10:00:00Z", "<y@a.org>", "", "", "", "", "", "<x@a.org>", false});
  const PackedJson packed(entry);
  const TrackingEntryView view(packed.view());
  // a and b reply to each other, so the walk would never end on its own; it stops at 64
  // references.
  EXPECT_EQ(thread_references(view, view.step("b")).size(), 64u);
}

TEST(SentIndex, FindsEachSendOfTheTableByEitherIdAndForgetsReplacedRecords) {
  TrackingTable table;
  const auto send = [](const char* at, const char* mid, const char* tid) {
    return StepSend{at, mid, tid, "", "T", "s@a.org", "Hi", "", false};
  };
  // The table is keyed by address, and update edits the stored entry through a callback.
  table.update("ann@x.org", [&](Json& e) {
    TrackingEntryEdit(e).record_step("step_1", send("2026-01-05T10:00:00Z", "<a1@a.org>", "ta1"));
  });
  // The index is built on first use, then kept by every kind of write.
  EXPECT_EQ(table.find_sent_message("a1@a.org")->email, "ann@x.org");
  table.update("ann@x.org", [&](Json& e) {
    TrackingEntryEdit(e).record_step("step_2", send("2026-01-06T10:00:00Z", "<a2@a.org>", "ta2"));
  });
  {
    Json bob = new_tracking_entry();
    TrackingEntryEdit(bob).record_step("step_1", send("2026-01-05T11:00:00Z", "<b1@a.org>", "tb1"));
    table.put("bob@x.org", bob);
  }
  // A write through operator[] must reach the index too; this record has a message id but no
  // tracking id.
  table["cy@x.org"]["steps"] =
      Json{{"step_1", {{"sent_at", "2026-01-05T12:00:00Z"}, {"message_id", "<c1@a.org>"}}}};

  struct Case {
    const char* id;
    const char* email;
    const char* node;
  } by_message[] = {{"<a1@a.org>", "ann@x.org", "step_1"}, {"  <a2@a.org> ", "ann@x.org", "step_2"},
                    {"<b1@a.org>", "bob@x.org", "step_1"}, {"c1@a.org", "cy@x.org", "step_1"},
                    {"<zz@a.org>", nullptr, nullptr},      {"", nullptr, nullptr}};
  for (const auto& c : by_message) {
    const auto found = table.find_sent_message(c.id);
    if (!c.email) {
      EXPECT_FALSE(found) << c.id;
      continue;
    }
    ASSERT_TRUE(found) << c.id;
    EXPECT_EQ(found->email, c.email);
    // node_id is the step id under which the message was sent.
    EXPECT_EQ(found->node_id, c.node);
  }
  // find_sent_tracking looks up the same index by tracking id.
  EXPECT_EQ(table.find_sent_tracking("tb1")->email, "bob@x.org");
  EXPECT_FALSE(table.find_sent_tracking("nope"));

  // A reset replaces the entry: its old ids no longer name the contact.
  table.put("ann@x.org", new_tracking_entry());
  EXPECT_FALSE(table.find_sent_message("<a1@a.org>"));
  EXPECT_FALSE(table.find_sent_tracking("ta2"));
  // A copy builds its own index.
  const TrackingTable copy = table;
  EXPECT_EQ(copy.find_sent_message("<b1@a.org>")->email, "bob@x.org");
}

TEST(SentIndex, EntriesFromBeforeStepIdsAreFoundByTheirLatestTrackingId) {
  TrackingTable table;
  // An old-style entry: the step record has no ids, and the tracking id sits on the entry itself.
  table.put("old@x.org", parsed(R"({"opened": false, "replied": false, "bounced": false,
                                    "steps": {"step_1": {"sent_at": "2025-01-01T00:00:00Z", "status": "sent"}},
                                    "tracking_id": "legacy-1"})"));
  const auto found = table.find_sent_tracking("legacy-1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->email, "old@x.org");
  // No step is named, so node_id is empty.
  EXPECT_EQ(found->node_id, "");
}

}  // namespace
}  // namespace quorvel

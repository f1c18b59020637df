#include "model/packed_json.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include "model/campaign.h"
#include "model/json_fields.h"
#include "model/json_reader.h"
#include "model/json_writer.h"

namespace quorvel {
namespace {

std::string written(const Json& v) {
  std::string out;
  JsonWriter(out).value(v);
  return out;
}

std::string written(PackedView v) {
  std::string out;
  JsonWriter w(out);
  v.write(w);
  return out;
}

// A packed value, from the parser and from a Json value, reads and writes as the Json value
// the parser gives.
TEST(PackedJson, WritesAndReadsAsTheValueItCameFrom) {
  const char* texts[] = {
      R"({"name": "Jos\u00e9 \ud83d\ude00", "email": "a@x.test", "n": -7, "big": 18446744073709551615,
          "f": 0.1, "e": 1e300, "t": true, "z": null, "empty": {}, "list": [], "nested": [1, [2, {"k": "v"}]]})",
      R"({"opened": false, "steps": {"s1": {"sent_at": "2026-03-10T12:00:00Z", "status": "sent"}}, "port": 993})",
      R"("just text")",
      R"([{"a": 1}, 2.5, "x\"y\\z\n"])",
      R"({"a": 1, "b": 2, "a": 3})",  // a repeated key: first position, last value
  };
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  // More keys than a record has, one of them repeated.
  std::string many = "{";
  for (int k = 0; k < 20; ++k) many += "\"k" + std::to_string(k) + "\": " + std::to_string(k) + ", ";
  all.push_back(many + R"("k3": "again"})");
  // Heads longer than most: 200 items, and a body over 16 KB.
  std::string items = "[";
  for (int k = 0; k < 200; ++k) items += std::to_string(k) + ",";
  all.push_back(R"({"long": ")" + std::string(20000, 'x') + R"(", "items": )" + items + R"("end"]})");
  for (const std::string& text : all) {
    SCOPED_TRACE(text.substr(0, 200));
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(simdjson::padded_string(text)).get(root), simdjson::SUCCESS);
    const Json expected = to_json(root);
    const PackedJson from_parser = PackedJson::from_dom(root);
    const PackedJson from_value(expected);
    PackedSlab slab;
    EXPECT_EQ(slab.add(root), from_value);
    EXPECT_EQ(from_parser, from_value);
    EXPECT_EQ(from_parser.to_json(), expected);
    EXPECT_EQ(written(from_parser.view()), written(expected));
  }
}

TEST(PackedJson, FieldReadersAgreeWithTheJsonOnes) {
  const Json record = Json::parse(R"({"s": "text", "i": 42, "u": 18446744073709551615, "d": 2.75, "b": true,
                                      "t": "2026-03-10T12:00:00Z", "null": null, "o": {"x": 1}})");
  const PackedJson packed(record);
  const PackedView v = packed.view();
  for (const char* key : {"s", "i", "u", "d", "b", "t", "null", "o", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(json_int(v, key, -1), json_int(record, key, -1));
    EXPECT_EQ(json_double(v, key, -1), json_double(record, key, -1));
    EXPECT_EQ(json_bool(v, key, false), json_bool(record, key, false));
    EXPECT_EQ(json_string(v, key, "fallback"), json_string(record, key, "fallback"));
    EXPECT_EQ(json_text(v, key, "fallback"), json_text(record, key, "fallback"));
    EXPECT_EQ(json_opt_string(v, key), json_opt_string(record, key));
  }
  EXPECT_EQ(json_time(v, "t"), json_time(record, "t"));
  // Reading through a missing value or a scalar finds nothing.
  EXPECT_FALSE(v["o"]["x"]["deeper"].present());
  EXPECT_FALSE(PackedView().find("a").present());
  EXPECT_EQ(v["o"].size(), 1u);
}

TEST(TrackingTable, ChangesKeepTheOrderAndANewEntryStartsAsOneAlways) {
  TrackingTable table;
  table.put("b@x.test", Json{{"opened", true}});
  const bool result = table.update("a@x.test", [](Json& e) {
    e["replied"] = true;
    return true;
  });
  EXPECT_TRUE(result);
  Json expected = new_tracking_entry();
  expected["replied"] = true;
  EXPECT_EQ(table.get("a@x.test"), expected);
  // Replacing an entry keeps its place.
  table.put("b@x.test", Json{{"opened", false}});
  table["a@x.test"]["bounced"] = true;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.row(0).email, "b@x.test");
  EXPECT_EQ(table.row(0).entry.to_json(), (Json{{"opened", false}}));
  EXPECT_TRUE(table.find("a@x.test")["bounced"].boolean());
  EXPECT_THROW(table.at("missing@x.test"), std::out_of_range);
}

// A copy shares the rows; a change to either copies them first, so the other keeps what it had.
TEST(ContactList, CopiesShareRowsUntilOneChanges) {
  ContactList a{{{"email", "a@x.test"}}};
  ContactList b = a;
  EXPECT_EQ(&a.packed(0), &b.packed(0));
  b.push_back(Json{{"email", "b@x.test"}});
  ContactList c = a;
  c.assign({Json{{"email", "c@x.test"}}});
  a.clear();
  EXPECT_EQ(a.size(), 0u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(contact_address(b[0]), "a@x.test");
  EXPECT_EQ(contact_address(b[1]), "b@x.test");
  EXPECT_EQ(contact_address(c[0]), "c@x.test");
}

// Records packed one after another into a slab: those that reach the end of a block move whole
// into the next one.
TEST(PackedSlab, RecordsAcrossBlockEndsStayWhole) {
  std::string text = "[";
  for (int i = 0; i < 3000; ++i)
    text += R"({"i": )" + std::to_string(i) + R"(, "steps": {"s": {"note": ")" + std::string(i % 997, 'n') + R"("}}},)";
  text.back() = ']';
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(simdjson::padded_string(text)).get(root), simdjson::SUCCESS);
  PackedSlab slab;
  std::vector<PackedJson> packed;
  for (auto item : simdjson::dom::array(root)) packed.push_back(slab.add(item));
  size_t i = 0;
  for (auto item : simdjson::dom::array(root)) {
    ASSERT_EQ(packed[i], PackedJson(to_json(item))) << i;
    ++i;
  }
}

// Values borrowed from a slab stay readable while a list or table holding it lives, and copies
// own their bytes (blocks are large enough to be unmapped when freed, so a stale read faults).
TEST(PackedSlab, BorrowedValuesLiveAsLongAsWhatHoldsTheSlab) {
  const std::string text = R"([{"email": "a@x.test"}, {"email": "b@x.test", "notes": ")" +
                           std::string(1500000, 'n') + R"("}, {"opened": true}])";
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(simdjson::padded_string(text)).get(root), simdjson::SUCCESS);
  const simdjson::dom::array items(root);
  auto contacts = std::make_shared<PackedSlab>();
  auto entries = std::make_shared<PackedSlab>();
  ContactList list;
  TrackingTable table;
  auto it = items.begin();
  list.push_back(contacts->add(*it));
  list.push_back(contacts->add(*++it));
  table.put("a@x.test", entries->add(*++it));
  list.hold(contacts);
  table.hold(entries);
  contacts.reset();
  entries.reset();

  const PackedJson copied = list.packed(1);
  ContactList shared = list;
  TrackingTable table_copy = table;
  list.clear();
  table = TrackingTable();
  EXPECT_EQ(contact_address(shared[0]), "a@x.test");
  EXPECT_EQ(shared[1]["notes"].str().size(), 1500000u);
  EXPECT_TRUE(table_copy.find("a@x.test")["opened"].boolean());

  ContactList changed = shared;
  changed.push_back(Json{{"email", "c@x.test"}});  // its own rows now
  shared.clear();
  EXPECT_EQ(contact_address(changed[1]), "b@x.test");
  EXPECT_EQ(copied.view()["notes"].str().size(), 1500000u);
  EXPECT_EQ(contact_address(changed[2]), "c@x.test");
}

}  // namespace
}  // namespace quorvel

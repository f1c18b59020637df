/*
 * Tests split_by_layout and shallow_lines, which find the campaigns of an indented data file by
 * where its lines start. It also checks, through a full load, that texts only resembling that
 * layout load as their JSON says. split_by_layout returns each campaign's text cut out verbatim,
 * plus a skeleton that holds a short string in each campaign's place. Results with a second
 * argument of 1 and of 2 must agree. Inputs carry zero padding because the scanners read bytes
 * past the logical end.
 */
#include "model/data_file_layout.h"

#include <gtest/gtest.h>

#include "model/data_store.h"
#include "model/json_reader.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

using testing::write_file;

// Readable past its end, as the mapped file is.
struct Padded {
  // size keeps the real length while 64 zero bytes follow the text. A scanner stepping 64 bytes at
  // a time, or looking a few bytes past a newline, therefore stays inside the buffer.
  explicit Padded(std::string s) : size(s.size()), bytes(std::move(s) + std::string(64, '\0')) {}
  // Only the real bytes are exposed, and the padding stays out of the view.
  std::string_view text() const { return {bytes.data(), size}; }
  size_t size;
  std::string bytes;
};

// Builds one campaign indented as a member of the top-level campaigns object, with 2000 contacts
// named after i so each campaign differs. The closing empty object avoids a trailing comma after
// the last contact.
std::string campaign_text(int i) {
  std::string t = "{\n      \"status\": \"Running\",\n      \"contacts\": [\n";
  for (int c = 0; c < 2000; ++c)
    t += "        {\n          \"email\": \"c" + std::to_string(c) + "@x.org\",\n          \"name\": \"N " +
         std::to_string(i) + "\"\n        },\n";
  return t + "        {}\n      ]\n    }";
}

// Twenty campaigns of 2000 contacts each must exceed 2 MiB. The one-part and two-part results must
// then be equal, campaign 7 must be cut out byte for byte, and the skeleton must still parse.
TEST(DataFileLayout, HalvesScannedApartSplitAsOneScan) {
  std::string file = "{\n  \"templates\": [],\n  \"campaigns\": {\n";
  for (int i = 0; i < 20; ++i) file += "    \"C" + std::to_string(i) + "\": " + campaign_text(i) + (i < 19 ? ",\n" : "\n");
  file += "  }\n}";
  const Padded padded(file);
  // 2u << 20 is 2 × 1,048,576 = 2,097,152 bytes.
  ASSERT_GT(padded.size, 2u << 20);
  const auto one = split_by_layout(padded.text(), 1);
  const auto two = split_by_layout(padded.text(), 2);
  ASSERT_TRUE(one && two);
  ASSERT_EQ(one->campaigns.size(), 20u);
  EXPECT_EQ(one->campaigns, two->campaigns);
  EXPECT_EQ(one->skeleton, two->skeleton);
  EXPECT_EQ(one->campaigns[7], campaign_text(7));
  // In the skeleton, C7 holds the byte 0x01 followed by "7" instead of the campaign object.
  EXPECT_EQ(parse_json_text(one->skeleton)["campaigns"]["C7"], "\x01" "7");
}

// Both scans find exactly the lines a byte-by-byte reading finds, wherever a line break falls
// against their 64-byte steps.
TEST(DataFileLayout, BothScansFindTheShallowLines) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += std::string(i % 9, ' ') + std::string(i * 7 % 70, 'x') + "\n";
  const Padded padded(text);
  std::vector<size_t> expected;
  // Reference rule: a newline at k starts a line at k+1 unless byte k+5 is a space. For a short
  // line, k+5 can lie past the next newline, and the padding keeps k+5 readable after the last
  // newline.
  for (size_t k = 0; k < padded.size; ++k)
    if (padded.bytes[k] == '\n' && padded.bytes[k + 5] != ' ') expected.push_back(k + 1);
  // Guards against a text where the rule would pick out too few lines to test anything.
  ASSERT_GT(expected.size(), 1000u);
  // Starting at 37 as well as 0 checks an unaligned begin. wide selects between the two scan
  // variants.
  for (const size_t begin : {size_t{0}, size_t{37}})
    for (const bool wide : {false, true}) {
      std::vector<size_t> found;
      shallow_lines(padded.bytes.data(), begin, padded.size, found, wide);
      std::vector<size_t> want;
      // Strictly greater: only line starts after begin are expected.
      for (size_t start : expected)
        if (start > begin) want.push_back(start);
      EXPECT_EQ(found, want) << "wide " << wide << ", from " << begin;
    }
}

// Each load writes the text to the workspace's data file and reads it with a fresh AppState, so
// both the layout path and the full JSON reader run as they would at start-up.
class LayoutLoadTest : public ::testing::Test, protected testing::Workspace {
 protected:
  // Campaign name -> its status, as a fresh start loads them.
  std::map<std::string, std::string> load(const std::string& text) {
    write_file(dir / "email_campaign_data.json", text);
    AppState fresh;
    open_store(fresh)->load_data();
    std::map<std::string, std::string> out;
    auto s = fresh.lock();
    // Statuses are read through view(s) while the state lock is held.
    for (const auto& [name, c] : s->campaigns) out[name] = c->view(s).status;
    return out;
  }
};

// Texts that look like the layout but are not what it says: each loads as its JSON says.
TEST_F(LayoutLoadTest, LinesThatOnlyLookLikeTheLayoutLoadAsTheTextSays) {
  struct Case {
    const char* what;
    std::string text;
    std::map<std::string, std::string> campaigns;
    std::string error;  // the first line logged, if any
  };
  const Case cases[] = {
      {"the layout itself, an escaped name",
       "{\n  \"campaigns\": {\n    \"A \\u00e9\": {\n      \"status\": \"Running\"\n    },\n    \"B\": {\n"
       "      \"status\": \"Paused\"\n    }\n  }\n}",
       {{"A \xc3\xa9", "Running"}, {"B", "Paused"}}, ""},
      {"an inner object closed at a campaign's depth",
       "{\n  \"campaigns\": {\n    \"A\": {\n      \"progress\": {\n    },\n      \"status\": \"Running\"\n"
       "    },\n    \"B\": {\n      \"status\": \"Paused\"\n    }\n  }\n}",
       {{"A", "Running"}, {"B", "Paused"}}, ""},
      {"a name that holds the stand-in's escape",
       "{\n  \"campaigns\": {\n    \"\\u00010\": {\n      \"status\": \"Running\"\n    }\n  }\n}",
       {{"\x01" "0", "Running"}}, ""},
      {"a nested member named campaigns laid out at the top's depth",
       "{\"templates\": [{\n  \"campaigns\": {\n    \"X\": {\n      \"status\": \"Running\"\n    }\n  }\n}],"
       " \"campaigns\": {\"Real\": {\"status\": \"Paused\"}}}",
       {{"Real", "Paused"}}, ""},
      {"campaigns given twice, the last counts",
       "{\n  \"campaigns\": {\n    \"A\": {\n      \"status\": \"Running\"\n    }\n  },\n"
       "  \"campaigns\": {\"B\": {}}\n}",
       {{"B", "Stopped"}}, ""},
      {"the stand-in's text given as a campaign",
       "{\"templates\": [{\n  \"campaigns\": {\n    \"X\": {\n      \"status\": \"Running\"\n    }\n  }\n}],"
       " \"campaigns\": {\"Real\": \"\\u00010\"}}",
       {},
       "Error loading data: campaign is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log keeps growing across cases, so only lines logged during this load are compared.
    const size_t logged_before = log_lines().size();
    EXPECT_EQ(load(c.text), c.campaigns);
    const auto lines = log_lines();
    // An empty string stands for no new line.
    EXPECT_EQ(lines.size() > logged_before ? lines[logged_before] : "", c.error);
  }
}

// A syntax error inside one campaign's own text fails the whole load, so A is dropped as well as
// B.
TEST_F(LayoutLoadTest, SyntaxErrorInsideALaidOutCampaignLoadsNothing) {
  const auto loaded = load("{\n  \"campaigns\": {\n    \"A\": {\n      \"status\": \"Running\"\n    },\n"
                           "    \"B\": {\n      \"status\": Paused\n    }\n  }\n}");
  EXPECT_TRUE(loaded.empty());
  // rfind with position 0 returning 0 is a prefix test.
  EXPECT_EQ(log_lines().at(0).rfind("Error loading data: ", 0), 0u);
}

}  // namespace
}  // namespace quorvel

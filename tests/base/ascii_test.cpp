#include "base/ascii.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Only A-Z and a-z change: digits, punctuation and the bytes of UTF-8 text stay as they are.
TEST(Ascii, FoldsLettersOnly) {
  struct Case {
    std::string_view text, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      {"x-Failed-Recipients: 1@[2]", "x-failed-recipients: 1@[2]", "X-FAILED-RECIPIENTS: 1@[2]"},
      {"ÄÖÜ äöü Straße", "ÄÖÜ äöü straße", "ÄÖÜ äöü STRAßE"},
      {"\xC0\xDE\xFF", "\xC0\xDE\xFF", "\xC0\xDE\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ascii_lower(c.text), c.lower);
    EXPECT_EQ(ascii_upper(c.text), c.upper);
  }
}

TEST(Ascii, EqualsIgnoringAsciiCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"BODY", "body", true},
      {"Body[TEXT]", "bOdY[text]", true},
      {"body", "bodies", false},
      {"body", "bodz", false},
      {"Ä", "ä", false},
      {"@", "`", false},  // just below "A" and "a", the same distance apart, yet not letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace quorvel

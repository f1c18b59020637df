// A sender account read once, and the one rule for a port.
#include "model/sender_account.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A port may have surrounding spaces and a leading plus and must be 1 to 65535; zero,
// out-of-range, negative, spaced-inside, trailing junk, empty and overflowing texts give no port.
TEST(SenderAccount, PortRule) {
  const struct {
    const char* text;
    std::optional<int> port;
  } cases[] = {
      {"993", 993},          {" 587 ", 587},      {"+465", 465},           {"1", 1},
      {"65535", 65535},      {"0", std::nullopt}, {"65536", std::nullopt}, {"-1", std::nullopt},
      {"58x", std::nullopt}, {"", std::nullopt},  {"9 93", std::nullopt},  {"99999999999", std::nullopt}};
  // The text is quoted in the failure message so surrounding spaces stay visible.
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << "'" << c.text << "'";
}

TEST(SenderAccount, ReadsTheRecordWhateverItsPortsAreStoredAs) {
  // One port is stored as a number and the other as padded text; both read the same way, the text
  // form is kept trimmed, and unknown keys such as x_custom are ignored.
  const SenderAccount a = SenderAccount::from_record(Json{{"email", "Ann@X.org"},
                                                          {"password", "pw"},
                                                          {"smtp_server", "smtp.x.org"},
                                                          {"smtp_port", 465},
                                                          {"imap_server", "imap.x.org"},
                                                          {"imap_port", " 993 "},
                                                          {"name", "Ann Example"},
                                                          {"x_custom", true}});
  EXPECT_EQ(a.email, "Ann@X.org");
  EXPECT_EQ(a.smtp_port(), 465);
  EXPECT_EQ(a.imap_port_text, "993");
  EXPECT_EQ(a.imap_port(), 993);
  EXPECT_EQ(a.name, "Ann Example");
  // A record with only an email gives empty text fields and no port.
  const SenderAccount bare = SenderAccount::from_record(Json{{"email", "b@x.org"}});
  EXPECT_EQ(bare.smtp_port_text, "");
  EXPECT_FALSE(bare.imap_port());
  EXPECT_EQ(bare.name, "");
}

}  // namespace
}  // namespace quorvel

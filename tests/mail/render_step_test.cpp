// A step made into the message a contact receives: the reply subject rules, the HTML decision,
// the sender's name, the ids and the thread a reply continues.
#include "mail/render_step.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace quorvel {
namespace {

// Pattern for a lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9,
// a or b.
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// The domain of this email ends up in every message id, and name becomes display_name.
const Json kSender = {{"email", "maria@sender.example.test"}, {"password", "pw"}, {"name", "Maria Keller"}};
// The mixed-case email is checked later to reach m.to exactly as given.
const Json kContact = {{"name", "Ada Lovelace"}, {"email", "Ada@Example.test"}, {"company", "Engines"}};

// Attachments default to an empty array, so most tests send none.
Json email_template(const std::string& subject, const std::string& body, Json attachments = Json::array()) {
  return {{"name", "First"}, {"subject", subject}, {"body", body}, {"attachments", std::move(attachments)}};
}

// In these rows, "re:" in any case after leading blanks counts as already prefixed, while "Re"
// without a colon, "Reply" or "Fwd:" still gets "Re: ".
TEST(RenderStep, ReplySubjectAddsReOnlyOnce) {
  const struct {
    const char* subject;
    const char* expected;
  } cases[] = {
      {"Hello Ada", "Re: Hello Ada"},
      {"Re: Hello Ada", "Re: Hello Ada"},
      {"RE: Hello Ada", "RE: Hello Ada"},
      {"re:Hello Ada", "re:Hello Ada"},
      {"  Re: Hello Ada", "  Re: Hello Ada"},
      {"Re Hello Ada", "Re: Re Hello Ada"},
      {"Reply needed", "Re: Reply needed"},
      {"Fwd: Hello Ada", "Re: Fwd: Hello Ada"},
      {"R", "Re: R"},
      {"", "Re: "},
  };
  // The subject is quoted in the failure message so that leading blanks and the empty subject stay
  // visible.
  for (const auto& c : cases) EXPECT_EQ(reply_subject(c.subject), c.expected) << '"' << c.subject << '"';
}

// The decision is made on the personalised body: a placeholder may bring the whole document.
TEST(RenderStep, AWholeHtmlDocumentGoesOutAsHtml) {
  const struct {
    const char* body;
    bool is_html;
  } cases[] = {
      {"Hi {first_name},\nsee you.", false},
      {"<!DOCTYPE html>\n<html><body>Hi {first_name}</body></html>", true},
      {"  \n<HTML><body>Hi</body></HTML>", true},
      {"<p>Hi <b>{first_name}</b></p>", false},
      {"Hi, the <html> tag opens a page", false},
      {"{intro}", true},
  };
  Json contact = kContact;
  // Only the {intro} row uses this field: its body becomes a whole document only after
  // personalisation, and that row expects HTML.
  contact["intro"] = "<html><body>Hello</body></html>";
  for (const auto& c : cases) {
    // In these rows, a body counts as HTML only when, after leading whitespace, it opens with a
    // doctype or an html tag in any case; fragments and mid-text tags stay plain.
    const OutgoingMessage m = render_step(kSender, contact, email_template("S", c.body), {});
    EXPECT_EQ(m.is_html, c.is_html) << c.body;
  }
}

TEST(RenderStep, NewThreadCarriesThePersonalisedTemplateAndTheSendersName) {
  // The numeric attachment 7 is dropped, as the check on m.attachments shows, and the backslashes
  // in the body are inserted literally.
  const Json tmpl = email_template("Hello {first_name} at {company}", "Dear {name},\nC:\\temp\\{company}",
                                   Json::array({"/files/prices.pdf", 7, "/files/terms.pdf"}));
  // Read positionally as read_receipt false and include_unsubscribe true, as the checks on
  // m.options confirm.
  const MessageOptions options{false, true};
  const OutgoingMessage m = render_step(kSender, kContact, tmpl, options);
  EXPECT_EQ(m.from_email, "maria@sender.example.test");
  EXPECT_EQ(m.display_name, "Maria Keller");
  EXPECT_EQ(m.to, "Ada@Example.test");
  EXPECT_EQ(m.subject, "Hello Ada at Engines");
  EXPECT_EQ(m.body, "Dear Ada Lovelace,\nC:\\temp\\Engines");
  EXPECT_FALSE(m.is_html);
  EXPECT_EQ(m.attachments, (std::vector<std::string>{"/files/prices.pdf", "/files/terms.pdf"}));
  EXPECT_FALSE(m.options.read_receipt);
  EXPECT_TRUE(m.options.include_unsubscribe);
  // The message id is a fresh UUID at the sender's domain, wrapped in angle brackets.
  EXPECT_TRUE(std::regex_match(m.message_id, std::regex("<" + kUuid + "@sender\\.example\\.test>")))
      << m.message_id;
  EXPECT_TRUE(std::regex_match(m.tracking_id, std::regex(kUuid))) << m.tracking_id;
  EXPECT_EQ(m.in_reply_to, "");
  EXPECT_TRUE(m.references.empty());

  // Identical inputs still yield new ids, so both ids are generated on each call and not derived
  // from the content.
  const OutgoingMessage again = render_step(kSender, kContact, tmpl, options);
  EXPECT_NE(again.message_id, m.message_id);
  EXPECT_NE(again.tracking_id, m.tracking_id);
}

TEST(RenderStep, DisplayNameComesFromTheAccountsName) {
  const struct {
    // A null name here means the key is removed; an empty string and a missing key both give an
    // empty display name.
    Json name;  // null: no key
    const char* display_name;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"Jörg Müller", "Jörg Müller"},
      {42, "42"},
  };
  for (const auto& c : cases) {
    Json sender = kSender;
    // The key is erased first so the null row tests an absent key, not a stored null.
    sender.erase("name");
    if (!c.name.is_null()) sender["name"] = c.name;
    EXPECT_EQ(render_step(sender, kContact, email_template("S", "B"), {}).display_name, c.display_name)
        << c.name.dump();
  }
}

// A reply answers its parent: In-Reply-To is the parent, References the chain up to and
// including it, and the subject the parent's with "Re: ", whatever the step's template says.
TEST(RenderStep, AReplyContinuesItsParentsThread) {
  const struct {
    const char* what;
    ThreadParent parent;
    std::string subject;
    std::vector<std::string> references;
  } cases[] = {
      {"reply to the first message",
       {"<p1@sender.example.test>", "Hello Ada", {}},
       "Re: Hello Ada",
       {"<p1@sender.example.test>"}},
      {"reply to a reply",
       {"<p2@sender.example.test>", "Re: Hello Ada", {"<p0@quorvel>", "<p1@sender.example.test>"}},
       "Re: Hello Ada",
       {"<p0@quorvel>", "<p1@sender.example.test>", "<p2@sender.example.test>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The template's own subject is ignored for a reply, but the body is still personalised.
    const OutgoingMessage m = render_step(
        kSender, kContact, email_template("Follow-up for {company}", "Hi {first_name}"), {}, &c.parent);
    EXPECT_EQ(m.in_reply_to, c.parent.message_id);
    // The parent's references are kept in order, with the parent's id appended at the end.
    EXPECT_EQ(m.references, c.references);
    EXPECT_EQ(m.subject, c.subject);
    EXPECT_EQ(m.body, "Hi Ada");
    EXPECT_NE(m.message_id, c.parent.message_id);
  }
}

TEST(RenderStep, ASenderWithoutAnAddressIsRefused) {
  // Each sender lacks a non-empty string email: no key, an empty string, a number, or no object at
  // all.
  for (const Json& sender : {Json{{"name", "Maria"}}, Json{{"email", ""}}, Json{{"email", 5}}, Json()}) {
    EXPECT_THROW(render_step(sender, kContact, email_template("S", "B"), {}), std::invalid_argument)
        << sender.dump();
  }
  // A contact without one renders (the preview shows it); composing refuses the message.
  EXPECT_EQ(render_step(kSender, Json{{"name", "Ada"}}, email_template("S", "B"), {}).to, "");
}

}  // namespace
}  // namespace quorvel

/*
 * Tests personalize_content, which fills "{column}" placeholders in a text with values from a
 * contact's JSON fields. cases() builds a table of rows, each with its input text, contact and
 * expected result, and one test runs every row against the function. contact_of builds each
 * contact from key/value pairs in the order given, and kAda is the contact most rows share. A
 * second test checks that the contact's key order decides which column is searched first, so it
 * depends on contact_of keeping that order.
 */
#include "mail/personalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// One table row; what labels the row in failure output, and the other three fields are the input
// text, the contact and the exact expected result.
struct PersonalizeCase {
  const char* what;
  std::string text;
  Json contact;
  std::string expected;
};

// Keys are assigned in the order given, and the key-order test relies on that order being kept.
Json contact_of(std::initializer_list<std::pair<const char*, Json>> fields) {
  Json contact = Json::object();
  for (const auto& [key, value] : fields) contact[key] = value;
  return contact;
}

// From name "Ada Lovelace" the derived first_name is "Ada" and last_name is "Lovelace", as the
// derived-name row expects.
const Json kAda = contact_of(
    {{"name", "Ada Lovelace"}, {"email", "ada@example.test"}, {"company", "Analytical Engines"}});

// Worked row: "  Jean  Baptiste\tde la Salle " splits on runs of blanks and tabs, so the first
// word is "Jean" and the last is "Salle". Booleans come out capitalised, so true gives "True".
std::vector<PersonalizeCase> cases() {
  return {
      {"empty text stays empty", "", kAda, ""},
      {"text without placeholders is unchanged", "Hello there", kAda, "Hello there"},
      {"name in any case and any brace count", "{Name}|{{NAME}}|{name}}|{{name}", kAda,
       "Ada Lovelace|Ada Lovelace|Ada Lovelace|Ada Lovelace"},
      {"every occurrence is replaced", "{company}, {COMPANY}", kAda,
       "Analytical Engines, Analytical Engines"},
      {"an unknown column stays", "{city} {company}", kAda, "{city} Analytical Engines"},
      {"an empty value leaves its placeholder", "Hi from {company}",
       contact_of({{"name", "Ada Lovelace"}, {"company", ""}}), "Hi from {company}"},
      {"derived first and last name, underscore optional, any case",
       "{first_name} {FirstName} {{last_name}} {lastname}}", kAda, "Ada Ada Lovelace Lovelace"},
      {"first word and last word of a longer name", "{first_name}/{last_name}",
       contact_of({{"name", "  Jean  Baptiste\tde la Salle "}}), "Jean/Salle"},
      {"one-word name gives an empty last name", "[{first_name}][{last_name}]",
       contact_of({{"name", "Plato"}}), "[Plato][]"},
      {"a name of blanks empties both derived placeholders", "[{first_name}][{last_name}]",
       contact_of({{"name", "   "}}), "[][]"},
      {"no name keeps derived placeholders", "{first_name} {last_name} at {company}",
       contact_of({{"email", "x@example.test"}, {"company", "Acme"}}),
       "{first_name} {last_name} at Acme"},
      {"a first_name column wins over the derived value", "{first_name}",
       contact_of({{"name", "Ada Lovelace"}, {"first_name", "Augusta"}}), "Augusta"},
      {"backslashes and group references are inserted literally", "Path: {path} {ref}",
       contact_of({{"path", "C:\\Users\\ada\\new\\1"}, {"ref", "\\0 \\1 $1 \\g<0> $&"}}),
       "Path: C:\\Users\\ada\\new\\1 \\0 \\1 $1 \\g<0> $&"},
      {"column names are literal, not patterns", "{a.c} {a+} {abc}",
       contact_of({{"a.c", "dot"}, {"a+", "plus"}}), "dot plus {abc}"},
      {"column names may hold spaces", "{Job Title}", contact_of({{"job title", "Engineer"}}),
       "Engineer"},
      {"non-ASCII column names ignore letter case", "{STRASSE} {ÄRA}",
       contact_of({{"strasse", "Hauptstraße 1"}, {"ära", "neu"}}), "Hauptstraße 1 neu"},
      {"substitution is sequential: inserted text is searched by later columns", "{greeting}",
       contact_of({{"greeting", "Hi {name}"}, {"name", "Ada"}}), "Hi Ada"},
      {"inserted text is not searched by earlier columns", "{name}",
       contact_of({{"name", "{company}"}, {"email", "x@example.test"}}), "{company}"},
      {"numbers and booleans are written as text", "{employees} {active} {score}",
       contact_of({{"employees", 42}, {"active", true}, {"score", 3.5}}), "42 True 3.5"},
      {"non-ASCII values survive", "Grüße an {name}", contact_of({{"name", "Zoë Ørsted"}}),
       "Grüße an Zoë Ørsted"},
  };
}

TEST(PersonalizeContent, TableOfCases) {
  for (const auto& c : cases()) {
    // EXPECT_EQ keeps going after a mismatch, so every failing row is reported, each named by its
    // what text.
    EXPECT_EQ(personalize_content(c.text, c.contact), c.expected) << c.what;
  }
}

TEST(PersonalizeContent, KeyOrderDecidesWhichColumnIsSearchedFirst) {
  // The same two columns in the other order: "{name}" is already gone when "greeting" inserts
  // its own "{name}", so that one stays.
  const Json name_first = contact_of({{"name", "Ada"}, {"greeting", "Hi {name}"}});
  // Trace: the name column runs first, giving "{greeting} / Ada", and then greeting inserts "Hi
  // {name}", which no later column searches. The table's greeting-first row gives "Hi Ada"
  // instead.
  EXPECT_EQ(personalize_content("{greeting} / {name}", name_first), "Hi {name} / Ada");
}

}  // namespace
}  // namespace quorvel

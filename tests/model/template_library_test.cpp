// The template library: which record a save replaces, what it keeps, when it refuses.
#include "model/template_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "model/app_state.h"
#include "model/json_fields.h"

namespace quorvel {
namespace {

class TemplateLibraryTest : public ::testing::Test {
 protected:
  // Replaces the whole library under the state lock.
  void set(std::vector<Json> templates) { state.lock()->templates = std::move(templates); }
  // Returns a copy taken under the lock, so tests compare against a snapshot.
  std::vector<Json> templates() { return state.lock()->templates; }
  static Json record(const std::string& name, const std::string& subject = "S") {
    return {{"name", name},
            {"subject", subject},
            {"body", "B"},
            {"attachments", Json::array()},
            {"alignment", "left"}};
  }
  static TemplateFields fields(const std::string& name, const std::string& subject = "New") {
    return {name, subject, "Body", {"/a.pdf"}, "center"};
  }

  AppState state;
  // Declared after state, so the library is built over an AppState that is already constructed.
  TemplateLibrary library{state};
};

TEST(HtmlDocument, RecognisedByItsOpeningAfterBlanksInAnyCase) {
  struct Case {
    const char* body;
    bool html;
  } cases[] = {{"<!DOCTYPE html><html></html>", true},
               {"  \n\t<HTML><body>x</body></HTML>", true},
               {"<html lang=\"en\">", true},
               {"<!doctype HTML>", true},
               {"<!doctype xml>", false},
               {"<p><html>", false},
               {"Dear {name}, <html>", false},
               {"<htm", false},
               {"   ", false},
               {"", false}};
  // Blanks before the opening are skipped and case is ignored. <!doctype must be followed by html,
  // and any text before the tag, a cut-off <htm, or blank input is not a document.
  for (const Case& c : cases) EXPECT_EQ(is_html_document(c.body), c.html) << c.body;
}

TEST_F(TemplateLibraryTest, NewNameIsAddedAtTheEnd) {
  set({record("A")});
  // No reference means a new template; it goes after A, at index 1.
  const auto stored = library.store(std::nullopt, fields("B"));
  EXPECT_EQ(stored.kind, TemplateLibrary::Stored::added);
  EXPECT_EQ(stored.ref.index, 1u);
  // Every field of TemplateFields is stored, with attachments as an array.
  EXPECT_EQ(templates().back(), (Json{{"name", "B"},
                                      {"subject", "New"},
                                      {"body", "Body"},
                                      {"attachments", {"/a.pdf"}},
                                      {"alignment", "center"}}));
}

TEST_F(TemplateLibraryTest, NewTemplateUnderATakenNameChangesNothing) {
  set({record("A"), record("B")});
  const auto before = templates();
  // The save is refused as a duplicate and the library is left exactly as before.
  EXPECT_EQ(library.store(std::nullopt, fields("B")).kind, TemplateLibrary::Stored::duplicate_name);
  EXPECT_EQ(templates(), before);
}

TEST_F(TemplateLibraryTest, UpdateReplacesInPlaceKeepingUnknownKeysAndTheirOrder) {
  Json a = record("A");
  a["x_custom"] = 7;
  set({a, record("B")});
  const auto stored = library.store(TemplateRef{0, "A"}, fields("A2"));
  EXPECT_EQ(stored.kind, TemplateLibrary::Stored::updated);
  EXPECT_EQ(stored.ref.index, 0u);
  const std::vector<Json> now = templates();
  ASSERT_EQ(now.size(), 2u);
  // Compared as text so that key order counts: known keys are rewritten where they stand and
  // x_custom stays last.
  EXPECT_EQ(now[0].dump(), Json({{"name", "A2"},
                                 {"subject", "New"},
                                 {"body", "Body"},
                                 {"attachments", {"/a.pdf"}},
                                 {"alignment", "center"},
                                 {"x_custom", 7}})
                               .dump());
  EXPECT_EQ(now[1], record("B"));
}

TEST_F(TemplateLibraryTest, RenameToAnotherTemplatesNameReplacesOnlyTheEditedOne) {
  set({record("A", "first"), record("B", "second")});
  // Editing B may take the name A: only index 1 changes, which leaves two records named A.
  const auto stored = library.store(TemplateRef{1, "B"}, fields("A", "renamed"));
  EXPECT_EQ(stored.kind, TemplateLibrary::Stored::updated);
  EXPECT_EQ(stored.ref.index, 1u);
  const std::vector<Json> now = templates();
  EXPECT_EQ(json_string(now[0], "subject"), "first");
  EXPECT_EQ(json_string(now[1], "subject"), "renamed");
}

// The library changed after the template was loaded (a delete before it, an import): the save
// finds its own record by name, or adds a new one when it is gone, never overwriting another.
TEST_F(TemplateLibraryTest, EditedTemplateIsFoundAgainAfterTheLibraryChanged) {
  struct Case {
    const char* what;
    std::vector<Json> library;
    TemplateLibrary::Stored::Kind kind;
    size_t index;
    std::vector<std::string> subjects;
  } cases[] = {
      {"moved up", {record("C", "c")}, TemplateLibrary::Stored::updated, 0, {"New"}},
      {"gone", {record("X", "x")}, TemplateLibrary::Stored::added, 1, {"x", "New"}},
      {"gone, name taken",
       {record("X", "x"), record("N", "n")},
       TemplateLibrary::Stored::duplicate_name,
       0,
       {"x", "n"}},
  };
  // In moved up, index 1 no longer exists and C is found at 0 by its name. In gone, no C remains,
  // so the record is added at index 1. In gone, name taken, adding under N would clash with the
  // existing N, so nothing changes.
  for (const Case& c : cases) {
    set(c.library);
    // Loaded as the second record "C", saved under the name "N".
    const auto stored = library.store(TemplateRef{1, "C"}, fields("N"));
    EXPECT_EQ(stored.kind, c.kind) << c.what;
    // A refused save has no index worth checking.
    if (c.kind != TemplateLibrary::Stored::duplicate_name) {
      EXPECT_EQ(stored.ref.index, c.index) << c.what;
    }
    std::vector<std::string> subjects;
    for (const Json& t : templates()) subjects.push_back(json_string(t, "subject"));
    EXPECT_EQ(subjects, c.subjects) << c.what;
  }
}

TEST_F(TemplateLibraryTest, FindGetAndRemove) {
  set({record("A", "1"), record("B", "2"), record("A", "3")});
  EXPECT_EQ(library.names(), (std::vector<std::string>{"A", "B", "A"}));
  ASSERT_TRUE(library.find("A"));
  // find returns the first record with the name, matching case exactly.
  EXPECT_EQ(library.find("A")->index, 0u);
  EXPECT_FALSE(library.find("a"));

  const auto second_a = library.get(TemplateRef{2, "A"});
  ASSERT_TRUE(second_a);
  // get takes index and name together, so the second A, at index 2, is reached with subject 3.
  EXPECT_EQ(json_string(second_a->second, "subject"), "3");

  // Only the record at index 2 goes; the first A stays.
  EXPECT_TRUE(library.remove(TemplateRef{2, "A"}));
  EXPECT_EQ(library.names(), (std::vector<std::string>{"A", "B"}));
  // There is no index 5 and no record named Z, so nothing is removed.
  EXPECT_FALSE(library.remove(TemplateRef{5, "Z"}));
  EXPECT_FALSE(library.get(TemplateRef{0, "Z"}));
}

// Campaign threads read templates while the editor saves: every record they see is whole.
TEST_F(TemplateLibraryTest, ReadersNeverSeeAHalfReplacedTemplate) {
  set({record("T", "T")});
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // Each store writes name and subject as the same string, so a mismatch seen under the lock means
  // a record caught halfway.
  std::thread reader([&] {
    while (!done) {
      auto s = state.lock();
      const Json& t = s->templates.front();
      if (json_string(t, "name") != json_string(t, "subject")) ++torn;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "T" + std::to_string(i);
    // Each save renames the record, so the next reference uses the previous name: T becomes T0, T0
    // becomes T1, and so on.
    library.store(TemplateRef{0, i == 0 ? "T" : "T" + std::to_string(i - 1)}, fields(name, name));
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  // 2000 renames of one record leave only T1999.
  EXPECT_EQ(library.names(), std::vector<std::string>{"T1999"});
}

}  // namespace
}  // namespace quorvel

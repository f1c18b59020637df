// The Email Templates tab over a real workspace: loading, saving, deleting, the body's marks and
// keys, the HTML preview and the attachment list.
#include "gui/editors/template_editor.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "base/save_scheduler.h"
#include "core/app_paths.h"
#include "editor_workspace.h"
#include "gui/editors/template_body_edit.h"
#include "model/json_fields.h"
#include "model/template_files.h"
#include "scripted_file_dialogs.h"
#include "support/workspace.h"
#include "widget_lookup.h"

namespace quorvel {
namespace {

using testing::click;

// Builds one stored template record. Alignment is always "left", the body defaults to "Hello" and
// there are no attachments by default, so tests can compare whole records, e.g. templates()
// against {tmpl("B", "b")} after a delete.
Json tmpl(const std::string& name, const std::string& subject, const std::string& body = "Hello",
          std::vector<std::string> attachments = {}) {
  // The attachments start as an empty JSON array, not null, so a record built here with none
  // compares equal to what the editor saves, which writes Json::array().
  Json list = Json::array();
  for (const std::string& a : attachments) list.push_back(a);
  return {{"name", name}, {"subject", subject}, {"body", body}, {"attachments", list}, {"alignment", "left"}};
}

// Each test builds its editor through open(). The shared state, prompt recorder, scripted file
// dialogs, saver, event hub and dispatcher used below are inherited from EditorWorkspace.
class TemplateEditorTest : public ::testing::Test, protected testing::EditorWorkspace {
 protected:
  // Calling open again replaces the editor, and the old one is destroyed with the unique_ptr.
  TemplateEditor& open(std::vector<Json> library = {}) {
    // The library is seeded before the editor is built because the list is filled at construction.
    // Later changes reach it only through the templates_changed event, as
    // ListFollowsTemplatesAddedElsewhere shows.
    state.lock()->templates = std::move(library);
    editor = std::make_unique<TemplateEditor>(services);
    // The chooser lambda logs each dialog title and answers with whatever chosen holds at click
    // time. Tests therefore set chosen before clicking, and an empty vector plays a cancelled
    // dialog.
    editor->set_file_chooser([this](QWidget*, const std::string& title, const std::string&) {
      chooser_titles.push_back(title);
      return chosen;
    });
    return *editor;
  }
  // Returns a copy taken under the lock, so assertions see a snapshot and hold no lock while
  // comparing.
  std::vector<Json> templates() { return state.lock()->templates; }
  TemplateBodyEdit& body() { return *editor->body(); }
  void select_line(int row) { editor->templates_list()->setCurrentRow(row); }
  // Selecting a row alone does not load it; the load_template click does, and without a selection
  // that click only warns.
  void load_line(int row) {
    select_line(row);
    click(*editor, "load_template");
  }
  void fill(const char* name, const char* subject) {
    editor->name_entry()->setText(QString::fromUtf8(name));
    editor->subject_entry()->setText(QString::fromUtf8(subject));
  }
  // Selects characters [from, to) of the body.
  void select_text(int from, int to) {
    // The anchor is set at from and the cursor moved to to, so from == to yields a bare caret and
    // to < from a backwards selection.
    QTextCursor c(body().document());
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    body().setTextCursor(c);
  }
  void place_caret(int at) { select_text(at, at); }
  // One letter per character of the body: the mark's letter where it is on, '_' where not.
  std::string marks(char which) {
    std::string out;
    // characterCount includes the document's final paragraph separator, hence the minus one. For
    // "abcdefghij" it is 11, giving 10 letters. Inner line breaks still count, so "one\ntwo" gives
    // 7.
    const int length = body().document()->characterCount() - 1;
    for (int i = 0; i < length; ++i) {
      QTextCursor c(body().document());
      // A cursor's charFormat is the format of the character just before it, so position i + 1
      // reads character i.
      c.setPosition(i + 1);
      const QTextCharFormat f = c.charFormat();
      // Bold is judged as weight at least QFont::Bold, so heavier weights count too. Any letter
      // other than 'B' or 'I' tests underline.
      const bool on = which == 'B'   ? f.fontWeight() >= QFont::Bold
                      : which == 'I' ? f.fontItalic()
                                     : f.fontUnderline();
      out += on ? which : '_';
    }
    return out;
  }
  // One letter per line of the body: l, c or r.
  std::string alignments() {
    std::string out;
    for (QTextBlock b = body().document()->begin(); b.isValid(); b = b.next()) {
      const Qt::Alignment a = b.blockFormat().alignment();
      // Center is checked before right. Any other alignment, including the default with no flags,
      // prints 'l'.
      out += a & Qt::AlignHCenter ? 'c' : a & Qt::AlignRight ? 'r' : 'l';
    }
    return out;
  }
  std::vector<std::string> attachment_lines() {
    std::vector<std::string> out;
    QListWidget* list = editor->attachments()->list();
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }
  // The file is created empty and then resized to the exact byte count, so a size just over the
  // attachment limit costs no content writing. All such files sit under dir/files, and reusing a
  // name resizes the same file.
  std::string file_of_size(const std::string& name, std::uintmax_t size) {
    const std::filesystem::path path = dir / "files" / name;
    std::filesystem::create_directories(path.parent_path());
    testing::write_file(path, "");
    std::filesystem::resize_file(path, size);
    return path.string();
  }

  // Read each time the attachment dialog opens, not copied at open().
  std::vector<std::string> chosen;  // what the attachment dialog answers
  // One entry per dialog opening, so a test can tell the file chooser from the image chooser by
  // title.
  std::vector<std::string> chooser_titles;
  std::unique_ptr<TemplateEditor> editor;
};

TEST_F(TemplateEditorTest, LoadFillsTheEditorAndSelectsOnlyThatLine) {
  // 1536 bytes is shown as 1.5 KB: 1536 / 1024 = 1.5.
  const std::string pdf = file_of_size("offer.pdf", 1536);
  TemplateEditor& e = open({tmpl("Intro", "Hi {name}", "Line 1\nLine 2", {pdf}), tmpl("Follow-up", "Again")});
  ASSERT_EQ(e.templates_list()->count(), 2);
  EXPECT_EQ(e.templates_list()->item(1)->text(), "Follow-up");

  load_line(0);
  EXPECT_EQ(e.name_entry()->text(), "Intro");
  EXPECT_EQ(e.subject_entry()->text(), "Hi {name}");
  EXPECT_EQ(body().toPlainText(), "Line 1\nLine 2");
  EXPECT_FALSE(body().isReadOnly());
  EXPECT_EQ(attachment_lines(), std::vector<std::string>{"📄 offer.pdf (1.5 KB)"});
  EXPECT_EQ(e.attachments()->summary()->text(), "1 attachment(s) - Total: 1.5 KB");

  // Loading by name also moves the list selection to that row, leaving exactly one row selected.
  e.load_selected_template_from_list("Follow-up");
  EXPECT_EQ(e.subject_entry()->text(), "Again");
  EXPECT_EQ(e.templates_list()->currentRow(), 1);
  EXPECT_EQ(e.templates_list()->selectedItems().size(), 1);
  EXPECT_TRUE(attachment_lines().empty());
  EXPECT_EQ(e.attachments()->summary()->text(), "No attachments");

  e.load_selected_template_from_list("follow-up");  // no exact match: nothing happens
  EXPECT_EQ(e.subject_entry()->text(), "Again");
  // editing still points at row 1 from the last successful load, so the failed lookup left it
  // untouched.
  ASSERT_TRUE(e.editing());
  EXPECT_EQ(e.editing()->index, 1u);
}

TEST_F(TemplateEditorTest, ActionsThatNeedASelectionWarnWithoutOne) {
  struct Case {
    const char* button;
    const char* warning;
  } cases[] = {{"load_template", "Warning: Select a template to load"},
               {"delete_template", "Warning: Select a template to delete"},
               {"remove_attachment", "Warning: Select attachment(s) to remove"}};
  TemplateEditor& e = open({tmpl("A", "S")});
  for (const Case& c : cases) {
    // Warnings are cleared per case so each button is judged by its own message alone.
    prompts.warnings.clear();
    click(e, c.button);
    EXPECT_EQ(prompts.warnings, std::vector<std::string>{c.warning}) << c.button;
  }
  // No question was asked and the library is unchanged, so delete stopped before any confirmation.
  EXPECT_TRUE(prompts.questions.empty());
  EXPECT_EQ(templates().size(), 1u);
}

TEST_F(TemplateEditorTest, SaveNeedsANameAndASubject) {
  struct Case {
    const char* name;
    const char* subject;
  } cases[] = {{"", "Subject"}, {"Name", ""}, {"  ", "Subject"}, {"Name", " \t "}};
  TemplateEditor& e = open();
  for (const Case& c : cases) {
    prompts.errors.clear();
    fill(c.name, c.subject);
    click(e, "save_template");
    EXPECT_EQ(prompts.errors, std::vector<std::string>{"Error: Name and subject are required"}) << c.name;
  }
  EXPECT_TRUE(templates().empty());
}

TEST_F(TemplateEditorTest, SaveOfANewTemplateAppendsItAndWritesTheDataFile) {
  TemplateEditor& e = open({tmpl("A", "S")});
  // Name, subject and body are trimmed at both ends, but inner blank lines stay: "  Dear
  // {name},\n\nThanks.\n\n" is stored as "Dear {name},\n\nThanks.".
  fill("  Welcome ", " Hello {name} ");
  body().show_text("  Dear {name},\n\nThanks.\n\n");
  click(e, "save_template");

  ASSERT_EQ(templates().size(), 2u);
  EXPECT_EQ(templates()[1], (Json{{"name", "Welcome"},
                                  {"subject", "Hello {name}"},
                                  {"body", "Dear {name},\n\nThanks."},
                                  {"attachments", Json::array()},
                                  {"alignment", "left"}}));
  EXPECT_TRUE(logged("Added new template: Welcome"));
  EXPECT_EQ(e.templates_list()->count(), 2);
  // After an add, the new row is selected and editing points at its index, so a second save
  // updates it rather than adding again.
  EXPECT_EQ(e.templates_list()->currentRow(), 1);
  ASSERT_TRUE(e.editing());
  EXPECT_EQ(e.editing()->index, 1u);
  // The data file is written through the save scheduler, so it must be flushed before the file can
  // be read.
  saver.flush();
  EXPECT_NE(testing::read_file(store.data_file()).find("Dear {name},"), std::string::npos);
}

TEST_F(TemplateEditorTest, NewTemplateUnderATakenNameIsRefusedAndNothingIsWritten) {
  TemplateEditor& e = open({tmpl("A", "S", "kept")});
  // new_template drops the current record, so this save counts as an add, and the duplicate-name
  // check refuses it.
  click(e, "new_template");
  fill("A", "Other");
  click(e, "save_template");
  EXPECT_EQ(prompts.errors, std::vector<std::string>{"Error: Template with name 'A' already exists."});
  EXPECT_EQ(templates(), std::vector<Json>{tmpl("A", "S", "kept")});
  // saves() staying zero after a flush shows the refused add scheduled no write at all.
  saver.flush();
  EXPECT_EQ(saver.saves(), 0u);
}

// The editor keeps the record it saved: with another template of the same name (a rename), the
// next save must not overwrite that other one.
TEST_F(TemplateEditorTest, RenamedToATakenNameTheEditorStaysOnItsOwnTemplate) {
  TemplateEditor& e = open({tmpl("A", "first"), tmpl("B", "second")});
  load_line(1);
  fill("A", "second, renamed");
  click(e, "save_template");
  EXPECT_TRUE(logged("Updated template: A"));
  // The row stays 1, the template being edited, and not row 0, where the other "A" lives.
  EXPECT_EQ(e.templates_list()->currentRow(), 1);
  EXPECT_EQ(e.subject_entry()->text(), "second, renamed");

  fill("A", "second, again");
  click(e, "save_template");
  EXPECT_EQ(json_string(templates()[0], "subject"), "first");
  EXPECT_EQ(json_string(templates()[1], "subject"), "second, again");

  load_line(1);  // each of two lines named alike loads its own template
  EXPECT_EQ(e.subject_entry()->text(), "second, again");
}

TEST_F(TemplateEditorTest, SaveDropsAttachmentsDeletedFromDiskWithAWarning) {
  const std::string kept = file_of_size("kept.pdf", 10);
  const std::string gone = file_of_size("gone.zip", 10);
  TemplateEditor& e = open({tmpl("A", "S", "B", {kept, gone})});
  load_line(0);
  // The file is removed after loading, so the check runs at save time, not at load.
  std::filesystem::remove(gone);
  click(e, "save_template");
  // The warning names only the file name, not its full path. The missing file leaves both the
  // stored record and the list.
  EXPECT_EQ(prompts.warnings,
            std::vector<std::string>{"Missing Files: The following files were not found and will be "
                                     "removed:\n\ngone.zip"});
  EXPECT_EQ(templates()[0]["attachments"], Json::array({kept}));
  EXPECT_EQ(attachment_lines(), std::vector<std::string>{"📄 kept.pdf (10 B)"});
}

TEST_F(TemplateEditorTest, FilesOverTenMegabytesAreRefusedOneByOne) {
  struct Case {
    const char* button;
    const char* title;
    const char* exact;
    const char* over;
    const char* icon;
    const char* warning;
  } cases[] = {
      {"add_attachment", "Select Files to Attach", "exact.bin", "over.bin", "📎",
       "File Too Large: File 'over.bin' is larger than 10MB.\nPlease choose a smaller file."},
      {"add_image_attachment", "Select Images to Attach", "exact.png", "over.png", "🖼️",
       "File Too Large: Image 'over.png' is larger than 10MB.\nPlease choose a smaller image."},
  };
  TemplateEditor& e = open();
  for (const Case& c : cases) {
    // Emptying the editor between cases keeps each case's list to its own file.
    e.new_template();
    prompts.warnings.clear();
    chooser_titles.clear();
    // The limit is inclusive: exactly kMaxAttachmentBytes is accepted, one byte more is refused.
    // The oversized file comes first, so its refusal does not stop the rest of the batch.
    chosen = {file_of_size(c.over, kMaxAttachmentBytes + 1), file_of_size(c.exact, kMaxAttachmentBytes)};
    click(e, c.button);
    EXPECT_EQ(chooser_titles, std::vector<std::string>{c.title});
    EXPECT_EQ(prompts.warnings, std::vector<std::string>{c.warning}) << c.button;
    EXPECT_EQ(attachment_lines(),
              std::vector<std::string>{std::string(c.icon) + " " + c.exact + " (10.0 MB)"});
    EXPECT_EQ(e.attachments()->summary()->text(), "1 attachment(s) - Total: 10.0 MB");
  }
}

TEST_F(TemplateEditorTest, AttachingAFileTwiceDoesNothing) {
  TemplateEditor& e = open();
  // A second add of the same path adds no line and raises no warning. An empty chosen is then a
  // cancelled dialog that changes nothing.
  chosen = {file_of_size("a.pdf", 1)};
  click(e, "add_attachment");
  click(e, "add_attachment");
  chosen.clear();  // a cancelled dialog
  click(e, "add_attachment");
  EXPECT_EQ(attachment_lines(), std::vector<std::string>{"📄 a.pdf (1 B)"});
  EXPECT_TRUE(prompts.warnings.empty());
}

TEST_F(TemplateEditorTest, RemoveTakesTheSelectedLinesAndClearAllAsksFirst) {
  TemplateEditor& e = open();
  chosen = {file_of_size("a.pdf", 1), file_of_size("b.doc", 1), file_of_size("c.xlsx", 1)};
  click(e, "add_attachment");
  QListWidget* list = e.attachments()->list();
  // Rows 0 and 2 are selected together, so one remove takes both and leaves the middle .doc line.
  list->item(0)->setSelected(true);
  list->item(2)->setSelected(true);
  click(e, "remove_attachment");
  EXPECT_EQ(attachment_lines(), std::vector<std::string>{"📝 b.doc (1 B)"});

  // Answers are used in order: the first clear is declined and keeps the line, the second is
  // accepted.
  prompts.answers = {false, true};
  click(e, "clear_attachments");
  EXPECT_EQ(attachment_lines().size(), 1u);
  click(e, "clear_attachments");
  EXPECT_TRUE(attachment_lines().empty());
  EXPECT_EQ(e.attachments()->summary()->text(), "No attachments");
  click(e, "clear_attachments");  // nothing to clear: no question
  // Only two questions were asked, so clearing an already empty list never asks.
  EXPECT_EQ(prompts.questions, std::vector<std::string>(2, "Confirm: Remove all attachments?"));
}

// The first selected character decides: a mark it has comes off the whole selection, else the
// mark goes on the whole selection.
TEST_F(TemplateEditorTest, MarkTogglesOverTheSelectionByItsFirstCharacter) {
  struct Case {
    const char* button;
    char mark;
    int before_from, before_to;  // marked before
    int from, to;                // then toggled over
    const char* after;
  } cases[] = {
      {"format_bold", 'B', 0, 2, 0, 6, "__________"},  // first bold: all off, also where it was not
      {"format_bold", 'B', 2, 4, 0, 6, "BBBBBB____"},  // first plain: all on
      {"format_bold", 'B', 0, 0, 3, 3, "__________"},  // no selection: nothing
      {"format_italic", 'I', 5, 8, 3, 9, "___IIIIII_"}, {"format_underline", 'U', 0, 0, 1, 3, "_UU_______"},
  };
  TemplateEditor& e = open();
  // show_text resets the body and its marks each case, so earlier cases leave nothing behind. In
  // the italic case, 5..8 is marked first, then 3..9 is toggled. Character 3 is plain, so italic
  // goes on over 3..8, giving "___IIIIII_".
  for (const Case& c : cases) {
    body().show_text("abcdefghij");
    // A case with before_from equal to before_to skips the pre-marking step.
    if (c.before_to > c.before_from) {
      select_text(c.before_from, c.before_to);
      click(e, c.button);
    }
    select_text(c.from, c.to);
    click(e, c.button);
    EXPECT_EQ(marks(c.mark), c.after) << c.button << " " << c.from << "-" << c.to;
  }
}

TEST_F(TemplateEditorTest, AlignmentTakesTheSelectedLinesOrTheCaretsLine) {
  TemplateEditor& e = open();
  body().show_text("one\ntwo\nthree\nfour");
  // "one\n" takes positions 0 to 3, so 5 falls inside "two". Only that line is centered.
  place_caret(5);  // in "two"
  click(e, "align_center");
  EXPECT_EQ(alignments(), "lcll");
  // "three" starts at 8 and "four" at 14, so 9..15 touches both lines, and both turn right.
  select_text(9, 15);  // from "three" into "four"
  click(e, "align_right");
  EXPECT_EQ(alignments(), "lcrr");
  // The body reports the alignment chosen last as the template's alignment.
  EXPECT_EQ(body().current_template_alignment(), "right");
}

TEST_F(TemplateEditorTest, ChosenAlignmentIsStoredWithTheNextTemplateSaved) {
  // Center is chosen while editing A, but A is never saved. The choice survives loading B,
  // new_template and loading B again, and is written with B. A's stored record keeps "left".
  TemplateEditor& e = open({tmpl("A", "a"), tmpl("B", "b")});
  load_line(0);
  click(e, "align_center");
  load_line(1);
  click(e, "new_template");
  load_line(1);
  click(e, "save_template");
  EXPECT_EQ(json_string(templates()[1], "alignment"), "center");
  EXPECT_EQ(json_string(templates()[0], "alignment"), "left");
}

TEST_F(TemplateEditorTest, MarksStayInTheEditorAndTheBodyIsStoredAsPlainText) {
  TemplateEditor& e = open();
  fill("N", "S");
  body().show_text("\n  Hello world  \n");
  // Positions 3..8 cover "Hello" in "\n  Hello world  \n", after the leading newline and two
  // spaces.
  select_text(3, 8);
  click(e, "format_bold");
  click(e, "format_underline");
  click(e, "align_right");
  click(e, "save_template");
  // Marks and alignment are not stored: the body is saved as trimmed plain text.
  EXPECT_EQ(json_string(templates()[0], "body"), "Hello world");
  EXPECT_EQ(marks('B'), "___________");  // reloaded after the save, without marks
}

TEST_F(TemplateEditorTest, HtmlBodyIsAReadOnlyPreviewAndSavedByteForByte) {
  // Leading spaces, uppercase tags, "\r\n" and trailing newlines are all present to show that HTML
  // detection tolerates them. They also show that the saved body keeps every byte, unlike the
  // trimmed plain bodies.
  const std::string html = "   <HTML><body>\r\n<p>Hi {name}</p>\n</body></HTML>\n\n";
  TemplateEditor& e = open({tmpl("News", "Old subject", html)});
  load_line(0);
  EXPECT_TRUE(body().isReadOnly());
  EXPECT_TRUE(body().shows_html_preview());
  // The preview puts a heading line above the raw HTML, separated by a blank line.
  EXPECT_EQ(body().document()->firstBlock().text(), "📄 HTML Template (read-only preview)");
  EXPECT_TRUE(body().toPlainText().endsWith("<p>Hi {name}</p>\n</body></HTML>\n\n"));

  // Typing, select-all with Delete, and Ctrl+B are each tried. The heading and HTML come through
  // unchanged, and the heading keeps its own bold.
  QTest::keyClicks(&body(), "typed");
  body()._select_all_text();
  QTest::keyClick(&body(), Qt::Key_Delete);
  QTest::keyClick(&body(), Qt::Key_B, Qt::ControlModifier);
  EXPECT_TRUE(body().toPlainText().startsWith("📄 HTML Template (read-only preview)\n\n   <HTML>"));
  // 36 is the heading's length in UTF-16 units, the emoji taking two.
  EXPECT_EQ(marks('B').substr(0, 36), std::string(36, 'B'));  // the heading, still bold

  fill("News", "New subject");
  click(e, "save_template");
  EXPECT_EQ(templates()[0]["body"], html);
  EXPECT_EQ(templates()[0]["subject"], "New subject");
  EXPECT_TRUE(body().shows_html_preview());

  // Starting a new template leaves preview mode and makes the body editable again.
  click(e, "new_template");
  EXPECT_FALSE(body().isReadOnly());
}

TEST_F(TemplateEditorTest, ImportedHtmlFileBecomesTheBody) {
  TemplateEditor& e = open();
  const std::string doc = "<!DOCTYPE html>\n<html><body>Offer for {name}</body></html>\n";
  // The file begins with the UTF-8 byte order mark. The saved body equals doc without it, so
  // import drops the mark.
  testing::write_file(dir / "offer.html", "\xEF\xBB\xBF" + doc);
  testing::write_file(dir / "part.html", "<p>only a fragment</p>");

  // Import uses the scripted file dialogs, not the attachment chooser lambda. Once the single
  // answer is used up, the next import acts as a cancelled dialog and leaves the body as it was.
  files.answers = {(dir / "part.html").string()};
  click(e, "import_html");
  // A file not starting with a doctype or html tag is refused with a warning and never enters
  // preview mode.
  EXPECT_EQ(prompts.warnings, std::vector<std::string>{"Warning: File 'part.html' is not an HTML document.\n"
                                                       "It must begin with <!DOCTYPE html> or <html>."});
  EXPECT_FALSE(body().shows_html_preview());
  click(e, "import_html");  // cancelled
  EXPECT_FALSE(body().shows_html_preview());

  files.answers = {(dir / "offer.html").string()};
  click(e, "import_html");
  EXPECT_TRUE(body().shows_html_preview());
  fill("Offer", "An offer");
  click(e, "save_template");
  EXPECT_EQ(templates()[0]["body"], doc);
  EXPECT_TRUE(logged("📋 Imported HTML body from offer.html"));
}

TEST_F(TemplateEditorTest, DeleteEmptiesTheEditorAndSaveThenAddsANewTemplate) {
  const std::string pdf = file_of_size("a.pdf", 1);
  TemplateEditor& e = open({tmpl("A", "a", "Body A", {pdf}), tmpl("B", "b")});
  load_line(0);
  // The first delete is declined, so both templates stay, but the question is still recorded; the
  // same text appears twice below.
  prompts.answers = {false};
  click(e, "delete_template");
  EXPECT_EQ(templates().size(), 2u);

  prompts.answers = {true};
  click(e, "delete_template");
  EXPECT_EQ(prompts.questions, std::vector<std::string>(2, "Confirm: Delete template 'A'?"));
  EXPECT_EQ(templates(), std::vector<Json>{tmpl("B", "b")});
  EXPECT_TRUE(logged("Deleted template: A"));
  EXPECT_EQ(e.templates_list()->count(), 1);
  EXPECT_TRUE(e.templates_list()->selectedItems().isEmpty());
  EXPECT_TRUE(e.name_entry()->text().isEmpty());
  EXPECT_TRUE(e.subject_entry()->text().isEmpty());
  EXPECT_TRUE(body().toPlainText().isEmpty());
  EXPECT_TRUE(attachment_lines().empty());
  // With no record being edited, the next save adds C at the end rather than overwriting anything.
  EXPECT_FALSE(e.editing());

  fill("C", "c");
  click(e, "save_template");
  EXPECT_EQ(templates().size(), 2u);
  EXPECT_EQ(json_string(templates()[0], "name"), "B");
  EXPECT_EQ(json_string(templates()[1], "name"), "C");
  EXPECT_TRUE(logged("Added new template: C"));
}

TEST_F(TemplateEditorTest, BodyKeys) {
  open();
  TemplateBodyEdit& b = body();
  b.show_text("one\ntwo");
  b.setFocus();

  // Ctrl+A leaves the anchor at the end and the cursor at 0. selectedText reports line breaks as
  // U+2029, the paragraph separator.
  QTest::keyClick(&b, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(b.textCursor().selectedText(), QString("one") + QChar::ParagraphSeparator + "two");
  EXPECT_EQ(b.textCursor().position(), 0);
  QTest::keyClick(&b, Qt::Key_B, Qt::ControlModifier);
  QTest::keyClick(&b, Qt::Key_I, Qt::ControlModifier);
  QTest::keyClick(&b, Qt::Key_U, Qt::ControlModifier);
  // Seven letters: the six letters plus the line break, all marked.
  EXPECT_EQ(marks('B'), "BBBBBBB");
  EXPECT_EQ(marks('I'), "IIIIIII");
  EXPECT_EQ(marks('U'), "UUUUUUU");

  struct Align {
    Qt::Key key;
    const char* lines;
  } aligns[] = {{Qt::Key_E, "cc"}, {Qt::Key_R, "rr"}, {Qt::Key_L, "ll"}};
  for (const Align& a : aligns) {
    QTest::keyClick(&b, a.key, Qt::ControlModifier);
    EXPECT_EQ(alignments(), a.lines);
  }

  b.show_text("one\ntwo");
  select_text(1, 5);
  // Deleting 1..5 removes "ne\nt" from "one\ntwo", leaving "owo" with the caret at 1.
  QTest::keyClick(&b, Qt::Key_Delete);
  EXPECT_EQ(b.toPlainText(), "owo");
  // The caret is at 1, so Backspace deletes the "o" before it.
  QTest::keyClick(&b, Qt::Key_Backspace);  // no selection: one character
  EXPECT_EQ(b.toPlainText(), "wo");
  QTest::keyClick(&b, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(b.toPlainText(), "owo");
  QTest::keyClick(&b, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(b.toPlainText(), "wo");

  // show_text clears the undo history, so Ctrl+Z afterwards has nothing to undo.
  b.show_text("fresh");  // a loaded body starts a new history
  QTest::keyClick(&b, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(b.toPlainText(), "fresh");
}

TEST_F(TemplateEditorTest, ListFollowsTemplatesAddedElsewhere) {
  open({tmpl("Intro", "Hi")});
  // Changing the shared library alone does not refresh the list. Raising templates_changed queues
  // work that only runs when the dispatcher runs what is due.
  state.lock()->templates.push_back(tmpl("Packaged", "From a flow package"));
  events.templates_changed.raise();
  dispatcher.run_due();
  QListWidget* list = editor->templates_list();
  ASSERT_EQ(list->count(), 2);
  // The row text is checked only for containing the name, not for equality.
  EXPECT_NE(list->item(1)->text().toStdString().find("Packaged"), std::string::npos);
}

TEST_F(TemplateEditorTest, ContextMenuEntriesInOrder) {
  open();
  body().show_text("abc");
  select_text(0, 3);
  // The menu is returned so its entries can be inspected; separators are recorded as "---".
  QMenu* menu = body()._show_text_context_menu(QPoint(10, 10));
  QStringList texts;
  QAction* bold = nullptr;
  for (QAction* a : menu->actions()) {
    texts << (a->isSeparator() ? QString("---") : a->text());
    if (a->text() == "Bold (Ctrl+B)") bold = a;
  }
  EXPECT_EQ(texts, (QStringList{"✂️ Cut (Ctrl+X)", "📋 Copy (Ctrl+C)", "📄 Paste (Ctrl+V)", "---",
                                "🔙 Undo (Ctrl+Z)", "🔄 Redo (Ctrl+Y)", "---", "Select All (Ctrl+A)", "---",
                                "Bold (Ctrl+B)", "Italic (Ctrl+I)", "Underline (Ctrl+U)"}));
  ASSERT_NE(bold, nullptr);
  // Triggering Bold from the menu applies to the current selection, 0..3, the same as Ctrl+B.
  bold->trigger();
  EXPECT_EQ(marks('B'), "BBB");
  // The menu is closed so it does not stay open past the test.
  menu->close();
}

}  // namespace
}  // namespace quorvel

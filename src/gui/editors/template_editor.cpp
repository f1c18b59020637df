/*
 * Builds the Email Templates tab and moves records between a TemplateLibrary and the widgets. A
 * template reaches the editor through load(), which fills name, subject, body and attachments,
 * selects its list line and records its TemplateRef in editing_. save_template reads the widgets
 * back into TemplateFields and passes them with editing_ to library_.store, whose result is an
 * update, an addition or a duplicate-name refusal. The list is rebuilt from library_.names() after
 * each store and delete and on each templates_changed event. Lines are matched to templates by
 * their row, so two templates with one name stay apart.
 */
#include "gui/editors/template_editor.h"

#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/activity_log.h"
#include "base/save_scheduler.h"
#include "base/user_prompts.h"
#include "gui/common/file_dialogs.h"
#include "gui/common/theme.h"
#include "gui/editors/editor_toolbar.h"
#include "gui/editors/template_body_edit.h"
#include "model/json_fields.h"
#include "model/template_files.h"

namespace quorvel {
namespace {

// The default file chooser given to AttachmentPanel; a cancelled dialog yields an empty list.
std::vector<std::string> qt_choose_files(QWidget* parent, const std::string& title,
                                         const std::string& filters) {
  std::vector<std::string> out;
  for (const QString& path : QFileDialog::getOpenFileNames(parent, QString::fromStdString(title), QString(),
                                                           QString::fromStdString(filters)))
    out.push_back(path.toStdString());
  return out;
}

// Only string elements of an array under `key` count: ["a.pdf", 3, "b.png"] gives {"a.pdf",
// "b.png"}, and a missing key or a non-array gives an empty list.
std::vector<std::string> string_list(const Json& record, const char* key) {
  std::vector<std::string> out;
  if (const auto it = record.find(key); it != record.end() && it->is_array())
    for (const Json& v : *it)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// A button that leaves the focus in the body, so that the selection it acts on stays.
QPushButton* mark_button(const char* text, const char* name, QWidget* parent) {
  QPushButton* b = toolbar_button(text, name, parent);
  b->setFocusPolicy(Qt::NoFocus);
  // Three average characters plus 16 pixels of padding: with a 7-pixel average, 37 pixels.
  b->setFixedWidth(b->fontMetrics().averageCharWidth() * 3 + 16);
  return b;
}

}  // namespace

TemplateEditor::TemplateEditor(EditorServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), library_(services_.state) {
  setObjectName(QStringLiteral("templates_tab"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  QWidget* left = build_list_frame();
  left->setMinimumWidth(200);
  // The list and the editor share the width 18 to 82.
  layout->addWidget(left, 18);
  layout->addWidget(build_editor_frame(), 82);
  refresh_templates_list();
  // Any later change to the templates only rebuilds the list; what the editor shows is not
  // reloaded.
  templates_changed_ = services_.events.templates_changed.subscribe([this] { refresh_templates_list(); });
}

TemplateEditor::~TemplateEditor() = default;

QWidget* TemplateEditor::build_list_frame() {
  auto* frame = new QGroupBox(QStringLiteral("📧 Email Templates"), this);
  auto* layout = new QVBoxLayout(frame);
  list_ = new QListWidget(frame);
  list_->setObjectName(QStringLiteral("templates_list"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  apply_light_list_look(list_);
  // A double-click loads the same way the Load button does.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { load_selected_template(); });
  layout->addWidget(list_, 1);

  QPushButton* load = toolbar_button("📋 Load", "load_template", frame);
  connect(load, &QPushButton::clicked, this, [this] { load_selected_template(); });
  layout->addWidget(load);
  QPushButton* remove = toolbar_button("🗑️ Delete", "delete_template", frame);
  set_named_style(remove, kDangerStyle);
  connect(remove, &QPushButton::clicked, this, [this] { delete_template(); });
  layout->addWidget(remove);
  return frame;
}

QWidget* TemplateEditor::build_editor_frame() {
  auto* frame = new QGroupBox(QStringLiteral("✏️ Template Editor"), this);
  auto* layout = new QVBoxLayout(frame);

  auto* toolbar = new QHBoxLayout();
  QPushButton* create = toolbar_button("➕ New Template", "new_template", frame);
  connect(create, &QPushButton::clicked, this, [this] { new_template(); });
  toolbar->addWidget(create);
  QPushButton* save = grid_save_button("💾 Save", "save_template", frame);
  connect(save, &QPushButton::clicked, this, [this] { save_template(); });
  toolbar->addWidget(save);
  QPushButton* import = toolbar_button("📥 Import HTML…", "import_html", frame);
  connect(import, &QPushButton::clicked, this, [this] { import_html_body(); });
  toolbar->addWidget(import);
  toolbar->addStretch(1);
  layout->addLayout(toolbar);

  auto* fields = new QHBoxLayout();
  name_ = new QLineEdit(frame);
  name_->setObjectName(QStringLiteral("template_name"));
  subject_ = new QLineEdit(frame);
  subject_->setObjectName(QStringLiteral("template_subject"));
  fields->addWidget(new QLabel(QStringLiteral("Name:"), frame));
  fields->addWidget(name_, 1);
  fields->addWidget(new QLabel(QStringLiteral("Subject:"), frame));
  fields->addWidget(subject_, 1);
  layout->addLayout(fields);

  body_ = new TemplateBodyEdit(frame);
  // The format row sits above the body; the body and the attachments then share the height 7 to 3.
  layout->addWidget(build_format_row(frame));
  layout->addWidget(body_, 7);

  // qt_choose_files stays the file dialog until set_file_chooser replaces it.
  attachments_ = new AttachmentPanel(services_.prompts, qt_choose_files, frame);
  layout->addWidget(attachments_, 3);
  return frame;
}

QWidget* TemplateEditor::build_format_row(QWidget* parent) {
  auto* row_widget = new QWidget(parent);
  auto* row = new QHBoxLayout(row_widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("Body:"), row_widget));
  row->addStretch(1);
  row->addWidget(new QLabel(QStringLiteral("Format:"), row_widget));
  struct Mark {
    const char* text;
    const char* name;
    const char* format;
  };
  // The third field must be a name toggle_text_format checks; any other name makes the button do
  // nothing.
  for (const Mark& m : {Mark{"B", "format_bold", "bold"}, Mark{"I", "format_italic", "italic"},
                        Mark{"U", "format_underline", "underline"}}) {
    QPushButton* b = mark_button(m.text, m.name, row_widget);
    const std::string format = m.format;
    connect(b, &QPushButton::clicked, this, [this, format] { body_->toggle_text_format(format); });
    row->addWidget(b);
  }
  add_toolbar_separator(row, row_widget);
  row->addWidget(new QLabel(QStringLiteral("Align:"), row_widget));
  // The same holds here for the names set_text_alignment accepts.
  for (const Mark& m : {Mark{"⬅", "align_left", "left"}, Mark{"⬌", "align_center", "center"},
                        Mark{"➡", "align_right", "right"}}) {
    QPushButton* b = mark_button(m.text, m.name, row_widget);
    const std::string alignment = m.format;
    connect(b, &QPushButton::clicked, this, [this, alignment] { body_->set_text_alignment(alignment); });
    row->addWidget(b);
  }
  return row_widget;
}

void TemplateEditor::set_file_chooser(AttachmentPanel::FileChooser choose_files) {
  attachments_->set_file_chooser(std::move(choose_files));
}

void TemplateEditor::refresh_templates_list() {
  list_->clear();
  // Row i shows names()[i]; selected_line and load depend on that order.
  for (const std::string& name : library_.names()) list_->addItem(QString::fromStdString(name));
}

std::optional<TemplateRef> TemplateEditor::selected_line() const {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  // The row is the template's place in the library; the text is only its name.
  return TemplateRef{static_cast<size_t>(list_->row(selected.front())),
                     selected.front()->text().toStdString()};
}

void TemplateEditor::load_selected_template() {
  const auto line = selected_line();
  if (!line) {
    services_.prompts.show_warning("Warning", "Select a template to load");
    return;
  }
  // By the line's own place: with two templates of one name, each line loads its own.
  load(*line);
}

void TemplateEditor::load_selected_template_from_list(const std::string& template_name) {
  if (const auto ref = library_.find(template_name)) load(*ref);
}

void TemplateEditor::load(const TemplateRef& ref) {
  // A reference that no longer matches a record changes nothing.
  const auto found = library_.get(ref);
  if (!found) return;
  const auto& [at, record] = *found;
  name_->setText(QString::fromStdString(json_string(record, "name")));
  subject_->setText(QString::fromStdString(json_string(record, "subject")));
  const std::string body = json_string(record, "body");
  // An HTML document opens as the read-only preview, so saving it stores the same text unchanged.
  if (is_html_document(body))
    body_->show_html_preview(body);
  else
    body_->show_text(body);

  // A record beyond the list's end, for example one just added, needs the list rebuilt before its
  // line can be selected.
  if (static_cast<int>(at.index) >= list_->count()) refresh_templates_list();
  list_->clearSelection();
  if (QListWidgetItem* item = list_->item(static_cast<int>(at.index))) {
    item->setSelected(true);
    list_->setCurrentItem(item);
    list_->scrollToItem(item);
  }
  // Set after the widgets are filled; save_template passes it to the library so this record is
  // updated rather than a new one added.
  editing_ = at;
  attachments_->set_attachments(string_list(record, "attachments"));
}

void TemplateEditor::save_template() {
  TemplateFields fields;
  fields.name = name_->text().trimmed().toStdString();
  fields.subject = subject_->text().trimmed().toStdString();
  fields.body = body_->body_text();
  // Checked after trimming, so a name of spaces only is refused.
  if (fields.name.empty() || fields.subject.empty()) {
    services_.prompts.show_error("Error", "Name and subject are required");
    return;
  }
  fields.attachments = attachments_->current_template_attachments();
  // The dropped paths are reported, and the panel is reset to fields.attachments so it shows the
  // list that is about to be stored.
  if (const std::vector<std::string> dropped = drop_missing_files(fields.attachments); !dropped.empty()) {
    services_.prompts.show_warning("Missing Files", missing_files_message(dropped));
    attachments_->set_attachments(fields.attachments);
  }
  // The alignment last chosen is stored, also when the body is a preview.
  fields.alignment = body_->current_template_alignment();

  // editing_ is nullopt after New Template, which passes no record to update.
  const TemplateLibrary::Stored stored = library_.store(editing_, fields);
  switch (stored.kind) {
    case TemplateLibrary::Stored::duplicate_name:
      services_.prompts.show_error("Error", "Template with name '" + fields.name + "' already exists.");
      // A refused name leaves editing_, the list and the widgets as they were, and nothing is
      // scheduled for saving.
      return;
    case TemplateLibrary::Stored::updated:
      services_.log.log("Updated template: " + fields.name);
      break;
    case TemplateLibrary::Stored::added:
      services_.log.log("Added new template: " + fields.name);
      break;
  }
  // Only schedules the write; the file is not written here.
  services_.saver.save_soon();
  refresh_templates_list();
  // The record just stored, by its place: loading by name would take an earlier namesake.
  load(stored.ref);
}

void TemplateEditor::new_template() {
  name_->clear();
  subject_->clear();
  body_->clear_body();
  list_->clearSelection();
  // With no record being edited, the next save adds a new template.
  editing_.reset();
  attachments_->set_attachments({});
}

void TemplateEditor::delete_template() {
  const auto line = selected_line();
  if (!line) {
    services_.prompts.show_warning("Warning", "Select a template to delete");
    return;
  }
  if (!services_.prompts.ask_yes_no("Confirm", "Delete template '" + line->name + "'?")) return;
  // Removed by the line's place and name, so only that line's template goes.
  const bool removed = library_.remove(*line);
  if (removed) services_.saver.save_soon();
  refresh_templates_list();
  // The editor is cleared whether or not the removal succeeded.
  new_template();
  if (removed) services_.log.log("Deleted template: " + line->name);
}

void TemplateEditor::import_html_body() {
  const std::string path =
      services_.files.open_file(this, "Select HTML File", "HTML Files (*.html *.htm);;All Files (*)");
  // An empty path means the dialog was cancelled.
  if (path.empty()) return;
  const std::string name = file_name_of(path);
  HtmlBodyRead read = read_html_body(path);
  // Each failure shows its message and returns, leaving the body as it was.
  switch (read.kind) {
    case HtmlBodyRead::too_large:
      services_.prompts.show_warning("File Too Large", too_large_message(path, false));
      return;
    case HtmlBodyRead::unreadable:
      services_.prompts.show_error("Error", "Could not read '" + name + "': " + read.cause);
      return;
    case HtmlBodyRead::not_utf8:
      services_.prompts.show_error("Error",
                                   "File '" + name + "' is not UTF-8 text.\nPlease save it as UTF-8.");
      return;
    case HtmlBodyRead::not_html:
      services_.prompts.show_warning(
          "Warning",
          "File '" + name + "' is not an HTML document.\nIt must begin with <!DOCTYPE html> or <html>.");
      return;
    case HtmlBodyRead::ok:
      break;
  }
  // Only the body changes; name, subject, attachments and editing_ stay, and nothing is stored
  // until Save.
  body_->show_html_preview(read.body);
  services_.log.log("📋 Imported HTML body from " + name);
}

}  // namespace quorvel

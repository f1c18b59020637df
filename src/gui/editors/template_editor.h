#pragma once
// The Email Templates tab: the template names on the left; on the right the editor of one
// template's name, subject, body and attachments, with Load, Save, Delete, New and the import
// of an HTML document as the body. Changes go to AppState's templates in one short hold of
// campaign_lock each and are written by the saver, never on the UI thread. UI thread only.
#include <QWidget>
#include <optional>
#include <string>

#include "base/core_events.h"
#include "gui/editors/attachment_panel.h"
#include "gui/editors/editor_services.h"
#include "model/template_library.h"

class QLineEdit;
class QListWidget;

namespace quorvel {

class TemplateBodyEdit;

class TemplateEditor final : public QWidget {
 public:
  // Builds the tab and fills the list (create_templates_tab).
  explicit TemplateEditor(EditorServices services, QWidget* parent = nullptr);
  ~TemplateEditor() override;

  // The dialog that picks files to attach: Qt's own unless replaced (tests, screenshots).
  void set_file_chooser(AttachmentPanel::FileChooser choose_files);

  void refresh_templates_list();
  void load_selected_template();
  // Loads the first template named exactly `template_name`; nothing when there is none.
  void load_selected_template_from_list(const std::string& template_name);
  void save_template();
  void new_template();
  void delete_template();
  // "📥 Import HTML…": an HTML file becomes the body, shown as its read-only preview until saved.
  void import_html_body();

  // The template being edited; nullopt after New Template and Delete.
  const std::optional<TemplateRef>& editing() const { return editing_; }

  QListWidget* templates_list() const { return list_; }
  QLineEdit* name_entry() const { return name_; }
  QLineEdit* subject_entry() const { return subject_; }
  TemplateBodyEdit* body() const { return body_; }
  AttachmentPanel* attachments() const { return attachments_; }

 private:
  QWidget* build_list_frame();
  QWidget* build_editor_frame();
  QWidget* build_format_row(QWidget* parent);
  void load(const TemplateRef& ref);
  std::optional<TemplateRef> selected_line() const;

  EditorServices services_;
  TemplateLibrary library_;
  std::optional<TemplateRef> editing_;
  QListWidget* list_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* subject_ = nullptr;
  TemplateBodyEdit* body_ = nullptr;
  AttachmentPanel* attachments_ = nullptr;
  Subscription templates_changed_;  // a flow package import adds templates
};

}  // namespace quorvel

#pragma once
// The template editor's "📎 Attachments" frame: the working list of attachment paths
// (current_template_attachments), its buttons, its lines with icon, name and size, and the
// summary. Files over 10 MB are refused one by one. UI thread only.
#include <QGroupBox>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;

namespace quorvel {

class UserPrompts;

// The light look of the tab's two lists: white, dark blue text, blue selection, a border that
// turns blue with the focus.
void apply_light_list_look(QListWidget* list);

class AttachmentPanel final : public QGroupBox {
 public:
  // The files the user picks in a dialog that allows several: Qt's dialog in the program, a
  // script in tests. Empty when cancelled. `filters` in Qt's form, separated by ";;".
  using FileChooser = std::function<std::vector<std::string>(QWidget* parent, const std::string& title,
                                                             const std::string& filters)>;

  AttachmentPanel(UserPrompts& prompts, FileChooser choose_files, QWidget* parent = nullptr);

  const std::vector<std::string>& current_template_attachments() const {
    return current_template_attachments_;
  }
  void set_attachments(std::vector<std::string> paths);
  void set_file_chooser(FileChooser choose_files) { choose_files_ = std::move(choose_files); }

  void add_attachment();
  void add_image_attachment();
  void remove_attachment();
  void clear_attachments();
  void _refresh_attachments_listbox();

  QListWidget* list() const { return list_; }
  QLabel* summary() const { return summary_; }

 private:
  void add_chosen(const char* title, const char* filters, bool images);

  UserPrompts& prompts_;
  FileChooser choose_files_;
  std::vector<std::string> current_template_attachments_;
  QListWidget* list_ = nullptr;
  QLabel* summary_ = nullptr;
};

}  // namespace quorvel

#pragma once
// The template editor's body: plain text with bold, italic, underline and alignment marks that
// live only here, unlimited undo and redo, its own keys and context menu, and a read-only
// preview for a body that is an HTML document. UI thread only.
#include <QTextEdit>
#include <optional>
#include <string>

class QMenu;

namespace quorvel {

class TemplateBodyEdit final : public QTextEdit {
 public:
  explicit TemplateBodyEdit(QWidget* parent = nullptr);

  // Shows `body` as editable text without marks; the undo history starts here.
  void show_text(const std::string& body);
  // Shows the read-only preview of an HTML document; body_text() is then `body` as given.
  void show_html_preview(const std::string& body);
  // An empty, editable body.
  void clear_body();

  bool shows_html_preview() const { return preview_.has_value(); }
  // The body to store: the previewed document byte for byte, or the text without marks and
  // without surrounding white space.
  std::string body_text() const;

  // format_type "bold", "italic" or "underline": off over the whole selection when its first
  // character has it, else on. Nothing without a selection or in the preview.
  void toggle_text_format(const std::string& format_type);
  // "left", "center" or "right" over the selected lines, or the caret's line; remembered as
  // current_template_alignment, also in the preview, where nothing is marked.
  void set_text_alignment(const std::string& alignment);
  const std::string& current_template_alignment() const { return current_template_alignment_; }
  void _select_all_text();
  // Remove the selection; false (the key does its usual work) when there is none.
  bool _enhanced_delete();
  bool _enhanced_backspace();
  // Opens the context menu at `global_pos` and returns it (it deletes itself when closed).
  QMenu* _show_text_context_menu(const QPoint& global_pos);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  // Runs the body's own key for `e`; true when the key was one of ours.
  bool handle_key(const QKeyEvent* e);
  bool remove_selection();

  std::optional<std::string> preview_;
  std::string current_template_alignment_ = "left";
};

}  // namespace quorvel

/*
 * Implements a QTextEdit that holds a template body either as editable plain text with character
 * and alignment marks, or as a read-only preview of an HTML document whose exact text is kept
 * aside in preview_. show_text and show_html_preview each rebuild the document and empty the undo
 * history; show_html_preview calls show_text first to reset everything and sets preview_ last, so
 * body_text returns the kept string only while the preview is shown. Keys go through two stages:
 * event() claims the body's Ctrl keys during ShortcutOverride so window shortcuts stay out, then
 * keyPressEvent runs them through handle_key. The context menu offers the same actions as those
 * keys.
 */
#include "gui/editors/template_body_edit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace quorvel {
namespace {

// The modifiers the key checks look at; any modifier outside this mask, such as the keypad flag,
// neither blocks a command nor makes one.
constexpr Qt::KeyboardModifiers kCommandModifiers =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

// The body's own Ctrl keys: undo, redo, select all, the three marks and the three alignments.
bool is_body_command(const QKeyEvent* e) {
  // Ctrl must be the only one of the four: Ctrl+Shift+Z masks to Control|Shift, which is not
  // equal, so it is no body command and passes on.
  if ((e->modifiers() & kCommandModifiers) != Qt::ControlModifier) return false;
  switch (e->key()) {
    case Qt::Key_Z:
    case Qt::Key_Y:
    case Qt::Key_A:
    case Qt::Key_B:
    case Qt::Key_I:
    case Qt::Key_U:
    case Qt::Key_L:
    case Qt::Key_E:
    case Qt::Key_R:
      return true;
    default:
      return false;
  }
}

}  // namespace

TemplateBodyEdit::TemplateBodyEdit(QWidget* parent) : QTextEdit(parent) {
  setObjectName(QStringLiteral("template_body"));
  // Pasted or dropped text arrives without its markup: the body is stored as plain text.
  setAcceptRichText(false);
  setLineWrapMode(QTextEdit::WidgetWidth);
  // Wraps at spaces where it can, but a word longer than the line is broken anywhere instead of
  // running past the edge.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setFont(QFont(QStringLiteral("Arial"), 10));
  setUndoRedoEnabled(true);
  setStyleSheet(QStringLiteral(
      "QTextEdit { background-color: #ffffff; color: #1a3a5c; selection-background-color: #4a90d9;"
      " selection-color: #ffffff; border: 1px solid #d0e8f7; }"
      "QTextEdit:focus { border: 1px solid #4a90d9; }"));
}

void TemplateBodyEdit::clear_body() {
  // An empty string through show_text, so clearing also drops a preview and makes the body
  // editable again.
  show_text({});
}

void TemplateBodyEdit::show_text(const std::string& body) {
  // Reset first, so body_text reads the document again from here on.
  preview_.reset();
  // Undoes the selection-only flags a preview sets; with those flags isReadOnly() is true and the
  // edit actions below refuse to act.
  setTextInteractionFlags(Qt::TextEditorInteraction);
  document()->clear();
  QTextCursor cursor(document());
  // A fresh default format, so that no mark or preview colour carries over to this text.
  cursor.setBlockFormat(QTextBlockFormat());
  cursor.insertText(QString::fromStdString(body), QTextCharFormat());
  // Without this, undo could step back through the clear into the previous template's text.
  document()->clearUndoRedoStacks();
  cursor.movePosition(QTextCursor::Start);
  setTextCursor(cursor);
}

void TemplateBodyEdit::show_html_preview(const std::string& body) {
  // Starts from an empty, unmarked document; show_text also resets preview_, which is set again
  // only at the end.
  show_text({});
  QTextCursor cursor(document());
  QTextCharFormat heading;
  heading.setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
  heading.setForeground(QColor(0x00, 0x00, 0xff));
  cursor.insertText(QStringLiteral("📄 HTML Template (read-only preview)"), heading);
  // Two block breaks leave one empty line between the heading and the document text.
  cursor.insertBlock();
  cursor.insertBlock();
  QTextCharFormat text;
  text.setForeground(QColor(0x66, 0x66, 0x66));
  cursor.insertText(QString::fromStdString(body), text);
  document()->clearUndoRedoStacks();
  cursor.movePosition(QTextCursor::Start);
  setTextCursor(cursor);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Kept as given, so body_text returns this string rather than the heading plus the grey text
  // shown.
  preview_ = body;
}

std::string TemplateBodyEdit::body_text() const {
  if (preview_) return *preview_;
  // The raw text keeps what the user typed (non-breaking spaces, line separators); only the
  // paragraph breaks between blocks become the line feeds they were.
  QString text = document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text.trimmed().toStdString();
}

void TemplateBodyEdit::toggle_text_format(const std::string& format_type) {
  QTextCursor selection = textCursor();
  if (!selection.hasSelection() || isReadOnly()) return;
  // A cursor just after the first selected character reports that character's format.
  QTextCursor first(document());
  // With a selection over positions 4 to 9, the cursor at 5 reports the format of the character at
  // 4; hasSelection guarantees that character exists.
  first.setPosition(selection.selectionStart() + 1);
  const QTextCharFormat at_start = first.charFormat();

  QTextCharFormat change;
  if (format_type == "bold") {
    // A bold first character turns the whole selection normal; a mixed selection that starts plain
    // becomes bold throughout.
    change.setFontWeight(at_start.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
  } else if (format_type == "italic") {
    change.setFontItalic(!at_start.fontItalic());
  } else if (format_type == "underline") {
    change.setFontUnderline(!at_start.fontUnderline());
  } else {
    return;
  }
  // Merging changes only the one property, so other marks already on the selected text stay.
  selection.mergeCharFormat(change);
}

void TemplateBodyEdit::set_text_alignment(const std::string& alignment) {
  Qt::Alignment align;
  if (alignment == "left")
    align = Qt::AlignLeft;
  else if (alignment == "center")
    align = Qt::AlignHCenter;
  else if (alignment == "right")
    align = Qt::AlignRight;
  else
    return;
  // Stored before the read-only check; an unknown name has already returned and leaves the stored
  // value as it was.
  current_template_alignment_ = alignment;
  if (isReadOnly()) return;
  // A block format applies to every line the selection touches, or to the caret's line.
  QTextBlockFormat format;
  format.setAlignment(align);
  // Merging keeps each block's other settings and changes only its alignment.
  textCursor().mergeBlockFormat(format);
}

void TemplateBodyEdit::_select_all_text() {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // The anchor stays at the end and the caret goes to 0, so ensureCursorVisible scrolls to the
  // top.
  cursor.setPosition(0, QTextCursor::KeepAnchor);
  setTextCursor(cursor);
  ensureCursorVisible();
}

bool TemplateBodyEdit::remove_selection() {
  QTextCursor cursor = textCursor();
  // false lets the key reach QTextEdit, which then deletes a single character as usual.
  if (!cursor.hasSelection() || isReadOnly()) return false;
  cursor.removeSelectedText();
  setTextCursor(cursor);
  return true;
}

bool TemplateBodyEdit::_enhanced_delete() {
  return remove_selection();
}

bool TemplateBodyEdit::_enhanced_backspace() {
  return remove_selection();
}

QMenu* TemplateBodyEdit::_show_text_context_menu(const QPoint& global_pos) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("template_body_menu"));
  // The menu is parented to this widget and deleted once it closes, so the returned pointer is
  // valid only while it is open.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(QStringLiteral("✂️ Cut (Ctrl+X)"), this, &QTextEdit::cut);
  menu->addAction(QStringLiteral("📋 Copy (Ctrl+C)"), this, &QTextEdit::copy);
  menu->addAction(QStringLiteral("📄 Paste (Ctrl+V)"), this, &QTextEdit::paste);
  menu->addSeparator();
  menu->addAction(QStringLiteral("🔙 Undo (Ctrl+Z)"), this, [this] {
    // Guarded like the Ctrl+Z key, so the preview's history cannot be stepped through.
    if (!isReadOnly()) undo();
  });
  menu->addAction(QStringLiteral("🔄 Redo (Ctrl+Y)"), this, [this] {
    if (!isReadOnly()) redo();
  });
  menu->addSeparator();
  menu->addAction(QStringLiteral("Select All (Ctrl+A)"), this, [this] { _select_all_text(); });
  menu->addSeparator();
  menu->addAction(QStringLiteral("Bold (Ctrl+B)"), this, [this] { toggle_text_format("bold"); });
  menu->addAction(QStringLiteral("Italic (Ctrl+I)"), this, [this] { toggle_text_format("italic"); });
  menu->addAction(QStringLiteral("Underline (Ctrl+U)"), this, [this] { toggle_text_format("underline"); });
  // popup() does not block; the actions run later, when chosen.
  menu->popup(global_pos);
  return menu;
}

bool TemplateBodyEdit::event(QEvent* e) {
  // The window's shortcuts must not take the body's own keys while it has the focus.
  if (e->type() == QEvent::ShortcutOverride && is_body_command(static_cast<QKeyEvent*>(e))) {
    e->accept();
    return true;
  }
  return QTextEdit::event(e);
}

void TemplateBodyEdit::keyPressEvent(QKeyEvent* e) {
  if (handle_key(e)) {
    e->accept();
    return;
  }
  QTextEdit::keyPressEvent(e);
}

bool TemplateBodyEdit::handle_key(const QKeyEvent* e) {
  // Every body command returns true even when its guard did nothing, so Ctrl+Z in the preview is
  // swallowed rather than passed to QTextEdit.
  if (is_body_command(e)) {
    switch (e->key()) {
      case Qt::Key_Z:
        if (!isReadOnly()) undo();
        break;
      case Qt::Key_Y:
        if (!isReadOnly()) redo();
        break;
      case Qt::Key_A:
        _select_all_text();
        break;
      case Qt::Key_B:
        toggle_text_format("bold");
        break;
      case Qt::Key_I:
        toggle_text_format("italic");
        break;
      case Qt::Key_U:
        toggle_text_format("underline");
        break;
      case Qt::Key_L:
        set_text_alignment("left");
        break;
      case Qt::Key_E:
        set_text_alignment("center");
        break;
      case Qt::Key_R:
        set_text_alignment("right");
        break;
    }
    return true;
  }
  // Any other modifier, for example Ctrl+Backspace, keeps QTextEdit's own handling.
  if (e->modifiers() & kCommandModifiers) return false;
  if (e->key() == Qt::Key_Delete) return _enhanced_delete();
  if (e->key() == Qt::Key_Backspace) return _enhanced_backspace();
  return false;
}

void TemplateBodyEdit::contextMenuEvent(QContextMenuEvent* e) {
  // Replaces QTextEdit's standard menu with the body's own.
  _show_text_context_menu(e->globalPos());
  e->accept();
}

}  // namespace quorvel

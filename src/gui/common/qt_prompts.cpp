#include "gui/common/qt_prompts.h"

#include <QMessageBox>

namespace quorvel {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

bool QtPrompts::ask_yes_no(const std::string& title, const std::string& text) {
  return QMessageBox::question(parent_, q(title), q(text), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

YesNoCancel QtPrompts::ask_yes_no_cancel(const std::string& title, const std::string& text) {
  switch (QMessageBox::question(parent_, q(title), q(text), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                QMessageBox::Cancel)) {
    case QMessageBox::Yes: return YesNoCancel::yes;
    case QMessageBox::No: return YesNoCancel::no;
    default: return YesNoCancel::cancel;
  }
}

void QtPrompts::show_info(const std::string& title, const std::string& text) {
  QMessageBox::information(parent_, q(title), q(text));
}

void QtPrompts::show_warning(const std::string& title, const std::string& text) {
  QMessageBox::warning(parent_, q(title), q(text));
}

void QtPrompts::show_error(const std::string& title, const std::string& text) {
  QMessageBox::critical(parent_, q(title), q(text));
}

}  // namespace quorvel

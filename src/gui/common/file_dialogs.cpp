#include "gui/common/file_dialogs.h"

#include <QFileDialog>

namespace quorvel {

std::string QtFileDialogs::save_file(QWidget* parent, const std::string& title, const std::string& suffix,
                                     const std::string& filter, const std::string& suggested_name) {
  QFileDialog dialog(parent, QString::fromStdString(title), QString(), QString::fromStdString(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QString::fromStdString(suffix));
  if (!suggested_name.empty()) dialog.selectFile(QString::fromStdString(suggested_name));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

std::string QtFileDialogs::open_file(QWidget* parent, const std::string& title, const std::string& filters) {
  return QFileDialog::getOpenFileName(parent, QString::fromStdString(title), QString(),
                                      QString::fromStdString(filters))
      .toStdString();
}

}  // namespace quorvel

#include "gui/common/file_dialogs.h"

#include <QFileDialog>

namespace quorvel {

std::string QtFileDialogs::save_file(QWidget* parent, const std::string& title, const std::string& suffix,
                                     const std::string& filter) {
  QFileDialog dialog(parent, QString::fromStdString(title), QString(), QString::fromStdString(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QString::fromStdString(suffix));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

std::string QtFileDialogs::open_file(QWidget* parent, const std::string& title, const std::string& filters) {
  return QFileDialog::getOpenFileName(parent, QString::fromStdString(title), QString(),
                                      QString::fromStdString(filters))
      .toStdString();
}

}  // namespace quorvel

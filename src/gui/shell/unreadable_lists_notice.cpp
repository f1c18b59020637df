#include "gui/shell/unreadable_lists_notice.h"

#include <QMessageBox>

namespace quorvel {
namespace {

QString path_text(const std::filesystem::path& p) {
  return QString::fromStdString(p.string());
}

QString paragraph(const char* list, const SuppressionLists::LoadProblem& problem, const char* consequence) {
  QString text = QStringLiteral("The %1 (%2) could not be read: %3\n")
                     .arg(QLatin1String(list), path_text(problem.file.filename()),
                          QString::fromStdString(problem.error));
  if (!problem.kept_as.empty())
    text += QStringLiteral("The file was moved to:\n%1\n").arg(path_text(problem.kept_as));
  else
    text += QStringLiteral("It could not be moved aside (%1); the next change to the list replaces it.\n")
                .arg(QString::fromStdString(problem.move_error));
  return text + QLatin1String(consequence);
}

}  // namespace

QString unreadable_lists_text(const ListProblem& unsubscribed, const ListProblem& replied) {
  QStringList parts;
  if (unsubscribed)
    parts << paragraph("unsubscribe list", *unsubscribed,
                       "The list starts empty, so campaigns could mail people who unsubscribed. "
                       "No campaign starts until you press OK.");
  if (replied) parts << paragraph("replied list", *replied, "The list starts empty.");
  return parts.join(QStringLiteral("\n\n"));
}

QMessageBox* open_unreadable_lists_notice(QWidget* parent, const ListProblem& unsubscribed,
                                          const ListProblem& replied, std::function<void()> acknowledged) {
  const QString text = unreadable_lists_text(unsubscribed, replied);
  if (text.isEmpty()) return nullptr;
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok, parent);
  box->setObjectName(kUnreadableListsNotice);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  QObject::connect(box, &QMessageBox::finished, box,
                   [acknowledged = std::move(acknowledged)] { acknowledged(); });
  box->open();
  return box;
}

}  // namespace quorvel

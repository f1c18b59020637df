/*
 * A modal dialog that asks for an email address and, when a campaign list is given, an optional
 * campaign name, then passes both to the on_add callback and closes. A blank or '@'-less address
 * keeps the dialog open with an error.
 */
#include "gui/panels/add_address_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/user_prompts.h"
#include "gui/common/theme.h"

namespace quorvel {

AddAddressDialog::AddAddressDialog(const QString& title, QSize size, UserPrompts& prompts,
                                   std::function<void(const std::string&, const std::string&)> on_add,
                                   const std::vector<std::string>* campaigns, QWidget* parent)
    : QDialog(parent), prompts_(prompts), add_(std::move(on_add)) {
  setWindowTitle(title);
  resize(size);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Email Address:")));
  entry_ = new QLineEdit;
  entry_->setObjectName(QStringLiteral("email"));
  // The field is about 40 'x' characters wide.
  entry_->setMinimumWidth(entry_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40);
  layout->addWidget(entry_);
  // Without a list no campaign box is built, and add() passes an empty campaign.
  if (campaigns) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Campaign (optional):")));
    campaign_list_ = new QComboBox;
    campaign_list_->setObjectName(QStringLiteral("campaign"));
    campaign_list_->setEditable(true);
    campaign_list_->setMinimumContentsLength(25);
    for (const auto& name : *campaigns) campaign_list_->addItem(QString::fromStdString(name));
    // Nothing is preselected and the text is blank, so the campaign stays optional.
    campaign_list_->setCurrentIndex(-1);
    campaign_list_->setEditText(QString());
    row->addWidget(campaign_list_);
    layout->addLayout(row);
  }
  auto* add_button = new QPushButton(QStringLiteral("Add"));
  add_button->setObjectName(kAddButton);
  add_button->setAutoDefault(false);
  set_named_style(add_button, kConfirmStyle);
  layout->addWidget(add_button, 0, Qt::AlignHCenter);
  connect(add_button, &QPushButton::clicked, this, [this] { add(); });
  // Enter in the address field adds just as the button does.
  connect(entry_, &QLineEdit::returnPressed, this, [this] { add(); });
  entry_->setFocus();
}

void AddAddressDialog::add() {
  const std::string email = entry_->text().trimmed().toStdString();
  // Only emptiness and an '@' are checked: "a@" passes and "abc" is refused.
  if (email.empty() || email.find('@') == std::string::npos) {
    prompts_.show_error("Error", "Please enter a valid email address");
    return;
  }
  // The box is editable, so a typed name that is not in the list is passed as well.
  const std::string campaign = campaign_list_ ? campaign_list_->currentText().trimmed().toStdString() : "";
  // The callback runs before the dialog closes.
  add_(email, campaign);
  accept();
}

}  // namespace quorvel

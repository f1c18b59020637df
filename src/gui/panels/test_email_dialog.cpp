/*
 * Shows and sends the test message for a campaign's first step. test_campaign_first_step asks
 * CampaignTestEmail::plan for a plan; it either shows the refusal and returns nullptr or opens a
 * TestEmailDialog on that plan. The dialog renders the preview once in its constructor and builds
 * its widgets from the plan and that preview. On Send it collects the recipient and options into
 * TestEmailChoices, disables Send and runs the services' send function on a worker thread. The
 * outcome comes back through the dispatcher to finish(), behind an alive_ weak_ptr check; finish()
 * re-enables Send, reports and logs the result, and closes the dialog after a success.
 */
#include "gui/panels/test_email_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "base/activity_log.h"
#include "base/dispatcher.h"
#include "base/user_prompts.h"
#include "base/worker_threads.h"
#include "gui/common/theme.h"
#include "gui/common/window_icon.h"
#include "model/app_state.h"
#include "model/json_fields.h"

namespace quorvel {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// These helpers create widgets with no parent; the layout or box each one is added to takes
// ownership of it.
QLabel* bold_label(const QString& text) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// The box takes ownership of `content` through setLayout, and `title` is read as UTF-8, so
// non-ASCII titles are kept.
QGroupBox* frame(const char* title, QLayout* content) {
  auto* box = new QGroupBox(QString::fromUtf8(title));
  box->setLayout(content);
  return box;
}

}  // namespace

TestEmailDialog::TestEmailDialog(const TestEmailServices& services, TestEmailPlan plan, QWidget* parent)
    : QDialog(parent), services_(services), plan_(std::move(plan)) {
  setWindowTitle(q("📧 Test Campaign: " + plan_.campaign));
  resize(750, 750);
  setModal(true);
  set_window_icon(this, services_.paths);
  // A failed render is kept as text instead of propagating. The dialog still builds with preview_
  // left default-constructed, and build() shows the error in the status line.
  try {
    preview_ = CampaignTestEmail::rendered(plan_);
  } catch (const std::exception& e) {
    preview_error_ = e.what();
  }
  build();
}

TestEmailDialog::~TestEmailDialog() {
  // Resetting first expires the weak_ptrs of any send in progress and of a pending close, so
  // neither one calls into the destroyed dialog.
  alive_.reset();
}

void TestEmailDialog::build() {
  auto* outer = new QVBoxLayout(this);
  // Everything except the button row sits inside the scroll area; the buttons go in the outer
  // layout, so they stay visible however tall the content grows.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  auto* info = new QVBoxLayout;
  info->addWidget(bold_label(q("Campaign: " + plan_.campaign)));
  info->addWidget(new QLabel(q("First Step: " + plan_.step_id)));
  info->addWidget(new QLabel(q("Template: " + plan_.template_name)));
  info->addWidget(new QLabel(QString("Total Contacts: %1").arg(plan_.contact_count)));
  layout->addWidget(frame("Campaign Information", info));

  const std::string sender_email = json_string(plan_.sender, "email");
  auto* account = new QVBoxLayout;
  // With a display name the sender appears as name <address>; for example, display name D and
  // address x@y give "D <x@y>". Without a display name, the address appears alone.
  const std::string from =
      preview_.display_name.empty() ? sender_email : preview_.display_name + " <" + sender_email + ">";
  account->addWidget(bold_label(q("From: " + from)));
  auto* smtp = new QLabel(
      q("SMTP: " + json_string(plan_.sender, "smtp_server") + ":" + json_text(plan_.sender, "smtp_port")));
  set_named_style(smtp, kNoteStyle);
  account->addWidget(smtp);
  layout->addWidget(frame("Sender Account", account));

  auto* recipient = new QVBoxLayout;
  // Both radio buttons end up as children of the same group box, so Qt's auto-exclusivity allows
  // only one to be checked. The custom option is not stored because sending only asks whether
  // self_ is checked.
  self_ = new QRadioButton(q("Send to myself (" + sender_email + ")"));
  self_->setObjectName(kSelfOption);
  self_->setChecked(true);
  recipient->addWidget(self_);
  auto* custom_row = new QHBoxLayout;
  auto* custom_option = new QRadioButton(QStringLiteral("Send to custom email:"));
  custom_option->setObjectName(kCustomOption);
  custom_row->addWidget(custom_option);
  custom_ = new QLineEdit;
  custom_->setObjectName(kCustomEntry);
  custom_->setMinimumWidth(custom_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40);
  custom_row->addWidget(custom_);
  custom_row->addStretch();
  recipient->addLayout(custom_row);
  layout->addWidget(frame("Test Recipient", recipient));

  auto* preview = new QVBoxLayout;
  const std::string name = json_string(plan_.contact, "name", "Unknown");
  const std::string address = json_string(plan_.contact, "email", "No email");
  // Besides the fallbacks passed to json_string, a name or address that is present but empty is
  // shown as "Unknown" or "No email".
  auto* source = new QLabel(q("📋 Using placeholder data from: " + (name.empty() ? "Unknown" : name) + " (" +
                              (address.empty() ? "No email" : address) + ")"));
  set_named_style(source, kNoteStyle);
  QFont italic = source->font();
  italic.setItalic(true);
  source->setFont(italic);
  preview->addWidget(source);
  auto* subject_row = new QHBoxLayout;
  subject_row->addWidget(new QLabel(QStringLiteral("Subject:")));
  auto* subject = new QLabel(q(preview_.subject));
  subject->setObjectName(kSubject);
  subject->setStyleSheet(QString("color: %1;").arg(theme_color("primary_blue_2")));
  subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
  subject_row->addWidget(subject, 1);
  preview->addLayout(subject_row);
  preview->addWidget(new QLabel(QStringLiteral("Body:")));
  auto* body = new QPlainTextEdit(q(preview_.body));
  body->setObjectName(kBody);
  body->setReadOnly(true);
  body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  const QFontMetrics metrics(body->font());
  // The body is at least 70 'x' advances wide and 15 lines plus 12 pixels tall, measured in its
  // own font.
  body->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('x')) * 70, metrics.lineSpacing() * 15 + 12);
  preview->addWidget(body);
  layout->addWidget(frame("Email Preview", preview));

  auto* options = new QHBoxLayout;
  read_receipt_ = new QCheckBox(QStringLiteral("Request Read Receipt"));
  read_receipt_->setObjectName(kReadReceiptBox);
  // The box starts from the application's read-receipt setting. Sending reads the box, and nothing
  // here writes the box back to the state.
  read_receipt_->setChecked(services_.state.lock()->read_receipt_enabled);
  options->addWidget(read_receipt_);
  const size_t attachments = preview_.attachments.size();
  // The attachment label appears only when the rendered preview has at least one attachment;
  // finish() reports the same count.
  if (attachments > 0) {
    auto* count = new QLabel(QString("📎 %1 attachment(s)").arg(attachments));
    count->setStyleSheet(QString("color: %1;").arg(theme_color("primary_blue_2")));
    options->addWidget(count);
  }
  options->addStretch();
  layout->addLayout(options);
  as_contacts_ = new QCheckBox(QStringLiteral("Send as contacts will receive it"));
  as_contacts_->setObjectName(kAsContactsBox);
  as_contacts_->setToolTip(
      QStringLiteral("The campaign's own message: text and HTML parts, unsubscribe footer and headers as the "
                     "options set them.\n"
                     "Without the tracking pixel, so opening the test does not count as an open."));
  layout->addWidget(as_contacts_);

  status_ = new QLabel;
  status_->setObjectName(kStatus);
  status_->setWordWrap(true);
  layout->addWidget(status_);
  // At build time, only a failed render sets a status, in the danger colour.
  if (!preview_error_.empty()) set_status(q("❌ Error: " + preview_error_), "danger");
  layout->addStretch();

  auto* buttons = new QHBoxLayout;
  send_ = new QPushButton(QStringLiteral("📧 Send Test Email"));
  send_->setObjectName(kSendButton);
  set_named_style(send_, kPrimaryStyle);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(kCancelButton);
  // Neither button is an auto default, so pressing Enter in the custom address field neither sends
  // nor cancels.
  for (QPushButton* b : {send_, cancel}) b->setAutoDefault(false);
  buttons->addWidget(send_);
  buttons->addStretch();
  buttons->addWidget(cancel);
  outer->addLayout(buttons);
  connect(send_, &QPushButton::clicked, this, [this] { _send_campaign_test_email(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TestEmailDialog::set_status(const QString& text, const char* color) {
  status_->setText(text);
  status_->setStyleSheet(QString("color: %1;").arg(theme_color(color)));
}

void TestEmailDialog::_send_campaign_test_email() {
  TestEmailChoices choices;
  // The recipient is the sender's own address unless the custom option is chosen. A custom address
  // is trimmed and must be non-empty and contain '@'; for example, "  x@y " is sent to "x@y",
  // while "ops" gets an error box and nothing is sent.
  choices.recipient = json_string(plan_.sender, "email");
  if (!self_->isChecked()) {
    choices.recipient = custom_->text().trimmed().toStdString();
    if (choices.recipient.empty() || choices.recipient.find('@') == std::string::npos) {
      services_.prompts.show_error("Error", "Please enter a valid email address");
      return;
    }
  }
  choices.read_receipt = read_receipt_->isChecked();
  choices.as_contacts_receive = as_contacts_->isChecked();
  // The unsubscribe choice has no control in this dialog; it is read from the application state at
  // the moment of sending.
  choices.include_unsubscribe = services_.state.lock()->include_unsubscribe_enabled;

  // Send stays disabled until finish() re-enables it.
  send_->setEnabled(false);
  set_status(QStringLiteral("📤 Sending test email..."), "primary_blue_2");
  std::weak_ptr<int> alive = alive_;
  services_.workers.start(
      [this, alive, choices, plan = plan_, send = services_.send, &dispatcher = services_.dispatcher] {
        const TestEmailOutcome outcome = send(plan, choices);
        // A dialog closed meanwhile drops the outcome.
        dispatcher.post(
            [this, alive, recipient = choices.recipient, outcome] {
              if (alive.lock()) finish(recipient, outcome);
            },
            0);
      });
}

void TestEmailDialog::finish(const std::string& recipient, const TestEmailOutcome& outcome) {
  send_->setEnabled(true);
  const size_t count = preview_.attachments.size();
  // The suffix is empty when there are no attachments; with 2 it reads " with 2 attachment(s)" and
  // appears in both the status line and the log line.
  const std::string attachments = count > 0 ? " with " + std::to_string(count) + " attachment(s)" : "";
  switch (outcome.kind) {
    case TestEmailOutcome::Kind::sent: {
      set_status(q("✅ Test email sent successfully to " + recipient + attachments + "!"), "success");
      services_.log.log("✅ Campaign test email sent: '" + plan_.campaign + "' → " + recipient + " (Step: " +
                        plan_.step_id + ", Template: " + plan_.template_name + ")" + attachments);
      std::weak_ptr<int> alive = alive_;
      // After a success only, a second post accepts the dialog. It repeats the alive check because
      // the user may close the dialog before that post runs.
      services_.dispatcher.post(
          [this, alive] {
            if (alive.lock()) accept();
          },
          3000);
      break;
    }
    case TestEmailOutcome::Kind::auth:
      set_status(q("❌ Authentication failed: " + outcome.error), "danger");
      // The authentication log line leaves out outcome.error, which the status line shows; the
      // other failures log the error text as well.
      services_.log.log("❌ Campaign test failed: Authentication error");
      break;
    case TestEmailOutcome::Kind::smtp:
      set_status(q("❌ SMTP error: " + outcome.error), "danger");
      services_.log.log("❌ Campaign test failed: " + outcome.error);
      break;
    case TestEmailOutcome::Kind::other:
      set_status(q("❌ Error: " + outcome.error), "danger");
      services_.log.log("❌ Campaign test failed: " + outcome.error);
      break;
  }
}

TestEmailDialog* test_campaign_first_step(const TestEmailServices& services,
                                          const std::vector<std::string>& ticked, QWidget* parent) {
  // plan returns either a TestEmailRefusal or a TestEmailPlan. A refusal is shown as a warning or
  // an error box, as its warning flag selects, and no dialog is created.
  auto planned = CampaignTestEmail::plan(services.state, services.rotation, ticked);
  if (const auto* refusal = std::get_if<TestEmailRefusal>(&planned)) {
    if (refusal->warning)
      services.prompts.show_warning(refusal->title, refusal->text);
    else
      services.prompts.show_error(refusal->title, refusal->text);
    return nullptr;
  }
  // The plan is moved out of the variant into the dialog. WA_DeleteOnClose frees the dialog on
  // close and open() returns without waiting, so the returned pointer is good only until the
  // dialog closes.
  auto* dialog = new TestEmailDialog(services, std::get<TestEmailPlan>(std::move(planned)), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

}  // namespace quorvel

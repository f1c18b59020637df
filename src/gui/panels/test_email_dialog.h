#pragma once
// The test of a campaign's first step: a dialog that previews the first contact's personalised
// message and sends it, on a worker thread, to the sender or to an address typed in. The test
// touches nothing in the campaign. UI thread only.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/campaign_test_email.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quorvel {

class ActivityLog;
class AppState;
class Dispatcher;
class SenderRotation;
class UserPrompts;
class WorkerThreads;
struct AppPaths;

// What the dialog needs from the application; all outlive the dialog.
struct TestEmailServices {
  AppState& state;
  ActivityLog& log;
  Dispatcher& dispatcher;  // the worker's outcome comes back through it
  UserPrompts& prompts;
  SenderRotation& rotation;
  // Builds and delivers the message (CampaignTestEmail::send); runs on a worker thread.
  std::function<TestEmailOutcome(const TestEmailPlan&, const TestEmailChoices&)> send;
  WorkerThreads& workers;
  const AppPaths& paths;
};

class TestEmailDialog final : public QDialog {
 public:
  TestEmailDialog(const TestEmailServices& services, TestEmailPlan plan, QWidget* parent = nullptr);
  ~TestEmailDialog() override;

  // "📧 Send Test Email": checks the recipient, then sends on a worker thread.
  void _send_campaign_test_email();

  static constexpr const char* kSelfOption = "send_to_self";
  static constexpr const char* kCustomOption = "send_to_custom";
  static constexpr const char* kCustomEntry = "custom_email";
  static constexpr const char* kSubject = "preview_subject";
  static constexpr const char* kBody = "preview_body";
  static constexpr const char* kReadReceiptBox = "read_receipt";
  static constexpr const char* kAsContactsBox = "as_contacts_receive";
  static constexpr const char* kStatus = "status";
  static constexpr const char* kSendButton = "send";
  static constexpr const char* kCancelButton = "cancel";

 private:
  void build();
  void finish(const std::string& recipient, const TestEmailOutcome& outcome);
  void set_status(const QString& text, const char* color);

  const TestEmailServices services_;
  const TestEmailPlan plan_;
  OutgoingMessage preview_;    // what render_step makes of the plan
  std::string preview_error_;  // why there is none
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  QRadioButton* self_ = nullptr;
  QLineEdit* custom_ = nullptr;
  QCheckBox* read_receipt_ = nullptr;
  QCheckBox* as_contacts_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* send_ = nullptr;
};

// "📧 Test Campaign": the checks in their order (a box and nullptr when one fails), then a new
// modal dialog (deleted on close). `ticked` are the names ticked in the control panel. Does not
// block; counts nothing against the sender.
TestEmailDialog* test_campaign_first_step(const TestEmailServices& services,
                                          const std::vector<std::string>& ticked, QWidget* parent);

}  // namespace quorvel

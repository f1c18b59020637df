#pragma once
// The window that shows what a manual check found: totals, what is new, a per-contact table per
// campaign with filters, and an export of every result to CSV. It keeps the results it was given
// and never reads campaign data. UI thread only.
#include <QDialog>
#include <string>

#include "checks/background_checks.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QTreeWidget;

namespace quorvel {

class ActivityLog;
class FileDialogs;
class FileSystem;
class UserPrompts;

// What the window needs from the application; all outlive the window.
struct CheckResultsServices {
  UserPrompts& prompts;
  FileDialogs& files;
  ActivityLog& log;
  FileSystem& file_system;  // the export's write
};

class CheckResultsWindow final : public QDialog {
 public:
  enum class Filter { all, opened, replied, bounced, unsubscribed, fresh };

  CheckResultsWindow(CheckResults results, const CheckResultsServices& services, QWidget* parent = nullptr);

  // The table for the campaign at `index` of the results, with every row; the filter goes back
  // to "All", so the buttons always say what the table shows.
  void select_campaign(int index);
  // Refills the table for the selected campaign with the rows that pass.
  void set_filter(Filter filter);
  // "Export to CSV": every campaign and contact of the results, whatever the window shows.
  void _export_results_to_csv();

  // The export's text: header row, then every campaign in result order and every contact in
  // ascending order of address.
  static std::string results_csv(const CheckResults& results);
  // The row background: unsubscribed, else bounced, else replied, else opened, else none ("").
  static const char* row_background(const ContactCheckResult& r);

  static constexpr const char* kSummary = "summary";
  static constexpr const char* kNewLine = "new_this_check";
  static constexpr const char* kCampaignList = "campaign";
  static constexpr const char* kTable = "contacts";
  static constexpr const char* kFilterPrefix = "filter_";  // followed by the filter's index
  static constexpr const char* kExportButton = "export";
  static constexpr const char* kCloseButton = "close";

 private:
  void build();
  void fill();

  const CheckResults results_;
  const CheckResultsServices services_;
  int campaign_ = 0;
  Filter filter_ = Filter::all;
  QComboBox* campaigns_ = nullptr;
  QTreeWidget* table_ = nullptr;
  QButtonGroup* filters_ = nullptr;
};

// The manual check's results, shown in a new modal window (deleted on close). Does not block.
CheckResultsWindow* _show_check_results_popup(const CheckResults& all_results,
                                              const CheckResultsServices& services, QWidget* parent);

}  // namespace quorvel

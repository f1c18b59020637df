#pragma once
// The file choices that exports and imports ask for: Qt's file dialogs in the program, a script
// in tests. UI thread only.
#include <string>

class QWidget;

namespace quorvel {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // A file to write, or "" when the user cancelled. `filter` in Qt's form ("CSV files (*.csv)",
  // several separated by ";;"); `suffix` (without the dot) is added to a name typed without one;
  // `suggested_name`, when given, fills the name field.
  virtual std::string save_file(QWidget* parent, const std::string& title, const std::string& suffix,
                                const std::string& filter, const std::string& suggested_name = {}) = 0;
  // A file to read, or "" when the user cancelled. `filters` separated by ";;".
  virtual std::string open_file(QWidget* parent, const std::string& title, const std::string& filters) = 0;
};

class QtFileDialogs final : public FileDialogs {
 public:
  std::string save_file(QWidget* parent, const std::string& title, const std::string& suffix,
                        const std::string& filter, const std::string& suggested_name = {}) override;
  std::string open_file(QWidget* parent, const std::string& title, const std::string& filters) override;
};

}  // namespace quorvel

#pragma once
// File choices from a script, and a record of what was asked.
#include <string>
#include <vector>

#include "gui/common/file_dialogs.h"

namespace quorvel::testing {

class ScriptedFileDialogs final : public FileDialogs {
 public:
  // Recorded as "title [suffix] filter", followed by " <suggested name>" when one is given.
  std::string save_file(QWidget*, const std::string& title, const std::string& suffix,
                        const std::string& filter, const std::string& suggested_name = {}) override {
    asked.push_back(title + " [" + suffix + "] " + filter +
                    (suggested_name.empty() ? "" : " <" + suggested_name + ">"));
    return take();
  }
  std::string open_file(QWidget*, const std::string& title, const std::string& filters) override {
    asked.push_back(title + " " + filters);
    return take();
  }

  std::vector<std::string> answers;  // taken front first; none left is a cancel
  std::vector<std::string> asked;

 private:
  std::string take() {
    if (answers.empty()) return {};
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

}  // namespace quorvel::testing

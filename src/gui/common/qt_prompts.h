#pragma once
// The questions and boxes of the commands as modal message boxes over the main window.
#include <QPointer>
#include <QWidget>

#include "base/user_prompts.h"

namespace quorvel {

class QtPrompts final : public UserPrompts {
 public:
  explicit QtPrompts(QWidget* parent) : parent_(parent) {}
  bool ask_yes_no(const std::string& title, const std::string& text) override;
  YesNoCancel ask_yes_no_cancel(const std::string& title, const std::string& text) override;
  void show_info(const std::string& title, const std::string& text) override;
  void show_warning(const std::string& title, const std::string& text) override;
  void show_error(const std::string& title, const std::string& text) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace quorvel

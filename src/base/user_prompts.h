#pragma once
// The message boxes and questions that commands show. The window implements them with modal
// dialogs; tests script the answers. UI thread only.
#include <string>

namespace quorvel {

enum class YesNoCancel { yes, no, cancel };

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;
  // A yes/no question; true for yes.
  virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
  // A yes/no/cancel question. Implementations that cannot ask answer cancel, which changes nothing.
  virtual YesNoCancel ask_yes_no_cancel(const std::string& title, const std::string& text) {
    return YesNoCancel::cancel;
  }
  virtual void show_info(const std::string& title, const std::string& text) = 0;
  virtual void show_warning(const std::string& title, const std::string& text) = 0;
  virtual void show_error(const std::string& title, const std::string& text) = 0;
};

}  // namespace quorvel

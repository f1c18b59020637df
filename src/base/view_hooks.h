#pragma once
// What state changes use to refresh the views. Set on the UI thread by the window while it is
// built; a hook that is not set does nothing. Always run on the UI thread (call_view_hook).
#include <functional>

#include "base/dispatcher.h"

namespace quorvel {

struct ViewHooks {
  std::function<void()> refresh_campaigns_control;
  std::function<void()> redraw_flowchart;
  std::function<void()> refresh_contacts_tree;
  std::function<void()> _refresh_spreadsheet_if_visible;
  std::function<void(bool online)> _update_connection_ui;
  std::function<void()> refresh_campaign_combo;
  std::function<void()> on_campaign_selected;  // switch the editors to active_campaign
  std::function<void()> add_sender_account;
  std::function<void()> open_account_manager_popup;
};

// Runs `hook` on the UI thread: at once when called there, else posted with a delay of 0.
inline void call_view_hook(Dispatcher& dispatcher, const std::function<void()>& hook) {
  if (!hook) return;
  if (dispatcher.is_ui_thread())
    hook();
  else
    dispatcher.post(hook, 0);
}

}  // namespace quorvel

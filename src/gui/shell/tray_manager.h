#pragma once
// The tray icon shown while the main window is hidden, with its menu "Open App" and "Stop
// campaign(s) and exit". Qt runs the tray icon on the UI thread, event-driven, so the menu's
// actions need no thread of their own; they still reach their handlers through a 0 ms post, so
// a handler may remove the icon whose signal started it. UI thread only.
#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;

namespace quorvel {

class Dispatcher;
struct AppPaths;

class TrayManager final : public QObject {
 public:
  // The icon file is looked up as the other icons are (load_resource_image).
  TrayManager(Dispatcher& dispatcher, const AppPaths& paths, std::string icon_filename = "icon.ico");
  ~TrayManager() override;

  // What the menu does; a click on the icon is "Open App".
  void set_actions(std::function<void()> open_app, std::function<void()> stop_and_exit);

  // Shows a new icon, removing any icon shown before, so there is never more than one.
  void minimize_to_tray();
  // Removes the icon if one is shown.
  void stop();
  bool is_shown() const { return icon_ != nullptr; }

  // The icon's menu, the same for every icon.
  QMenu* menu() const { return menu_.get(); }
  // The icon shown, or null.
  QSystemTrayIcon* icon() const { return icon_; }

 private:
  QPixmap load_image() const;

  Dispatcher& dispatcher_;
  const AppPaths& paths_;
  const std::string icon_filename_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;  // a child of this object while shown
  std::function<void()> open_app_;
  std::function<void()> stop_and_exit_;
};

}  // namespace quorvel

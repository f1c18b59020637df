/*
 * Keeps at most one system tray icon, created by minimize_to_tray and removed by stop or the
 * destructor. Every icon shares one menu owned by this object. The menu's two actions reach the
 * handlers given to set_actions through a zero-delay post on the dispatcher.
 */
#include "gui/shell/tray_manager.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/dispatcher.h"
#include "core/app_paths.h"
#include "gui/common/window_icon.h"

namespace quorvel {

TrayManager::TrayManager(Dispatcher& dispatcher, const AppPaths& paths, std::string icon_filename)
    : dispatcher_(dispatcher),
      paths_(paths),
      icon_filename_(std::move(icon_filename)),
      menu_(std::make_unique<QMenu>()) {
  // Posted, not called: the handlers remove the icon whose menu or click started them.
  auto later = [this](std::function<void()>* handler) {
    // The handler is read when the posted call runs, not when the menu was built, so handlers
    // given later to set_actions are used. The QPointer drops the call if this object is gone by
    // then.
    return [this, handler] {
      dispatcher_.post(
          [self = QPointer<TrayManager>(this), handler] {
            if (self && *handler) (*handler)();
          },
          0);
    };
  };
  connect(menu_->addAction(QStringLiteral("Open App")), &QAction::triggered, this, later(&open_app_));
  connect(menu_->addAction(QStringLiteral("Stop campaign(s) and exit")), &QAction::triggered, this,
          later(&stop_and_exit_));
}

TrayManager::~TrayManager() {
  stop();
}

void TrayManager::set_actions(std::function<void()> open_app, std::function<void()> stop_and_exit) {
  open_app_ = std::move(open_app);
  stop_and_exit_ = std::move(stop_and_exit);
}

QPixmap TrayManager::load_image() const {
  std::string error;
  QPixmap image = load_resource_image(paths_, icon_filename_, &error);
  if (!image.isNull()) return image;
  const std::filesystem::path path = paths_.resource_path(icon_filename_);
  std::error_code ec;
  if (std::filesystem::exists(path, ec))
    std::cout << "Could not load icon: " << error << ", using default" << std::endl;
  else
    std::cout << "Icon file not found: " << path.string() << ", using default" << std::endl;
  // The fallback is a 64×64 plain blue square, so the icon always has an image.
  QPixmap plain(64, 64);
  plain.fill(QColor(0x4a, 0x90, 0xd9));
  return plain;
}

void TrayManager::minimize_to_tray() {
  // Removes any icon already shown before a new one is made.
  stop();
  icon_ = new QSystemTrayIcon(QIcon(load_image()), this);
  icon_->setObjectName(QStringLiteral("quorvel"));
  icon_->setToolTip(QStringLiteral("Quorvel"));
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A single or double click runs the first menu action, "Open App".
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
      menu_->actions().front()->trigger();
  });
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    std::cout << "Tray icon error: the desktop has no system tray" << std::endl;
  icon_->show();
}

void TrayManager::stop() {
  if (!icon_) return;
  icon_->hide();
  // Later, not now: this may run inside a signal of the icon itself.
  icon_->deleteLater();
  // From here on, is_shown() is false and a later stop() does nothing.
  icon_ = nullptr;
}

}  // namespace quorvel

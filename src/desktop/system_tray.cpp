// The tray icon and its menu.
#include "desktop/system_tray.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "desktop/desktop_app.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/log_line.hpp"
#include "locales/app_catalog.hpp"

namespace kestrava::desktop {

namespace {
constexpr const char* kTrayID = "kestrava-tray";
QString text(const char* key) { return QString::fromStdString(locales::FormatMessage(locales::CurrentLocale(), key)); }
}  // namespace

std::unique_ptr<SystemTray> SystemTray::Create(DesktopApp& app, EngineLink& engine, WindowActions actions) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    LogLine("system tray unavailable: no system tray host is running on this desktop");
    return nullptr;
  }
  auto tray = std::make_unique<SystemTray>(app, engine, std::move(actions));
  tray->tray_->show();
  return tray;
}

SystemTray::SystemTray(DesktopApp& app, EngineLink& engine, WindowActions actions, QObject* parent)
    : QObject(parent), app_(app), engine_(engine), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
  menu_->setObjectName("tray-menu");
  status_ = addItem("tray-status");
  status_->setEnabled(false);
  menu_->addSeparator();
  open_ = addItem("tray-open");
  send_ = addItem("tray-send");
  quickSave_ = addItem("tray-quicksave");
  quickSave_->setCheckable(true);
  folder_ = addItem("tray-folder");
  menu_->addSeparator();
  quit_ = addItem("tray-quit");

  connect(open_, &QAction::triggered, this, [this] { if (actions_.showWindow) actions_.showWindow(); });
  connect(send_, &QAction::triggered, this, [this] { if (actions_.sendFiles) actions_.sendFiles(); });
  // The action has flipped its mark before it reports: `checked` is the new state.
  connect(quickSave_, &QAction::triggered, this, [this](bool checked) {
    (void)engine_.SetTrustedAutoSave(checked);  // a failed write shows the actual state below
    syncState();
  });
  connect(folder_, &QAction::triggered, this,
          [this] { app_.openFolder(QString::fromStdString(engine_.ReceiveDir().string())); });
  connect(quit_, &QAction::triggered, this, [this] { if (actions_.quit) actions_.quit(); });
  // Right click: the menu is brought up to date just before it shows.
  connect(menu_.get(), &QMenu::aboutToShow, this, &SystemTray::syncState);

  tray_ = new QSystemTrayIcon(this);
  tray_->setObjectName(kTrayID);
  tray_->setIcon(TrayIcon());
  tray_->setContextMenu(menu_.get());
  connect(tray_, &QSystemTrayIcon::activated, this, &SystemTray::onActivated);
  // The panel's colours changed (light or dark): set the picture again.
  qApp->installEventFilter(this);
  syncState();
}

SystemTray::~SystemTray() { destroy(); }

bool SystemTray::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && tray_) tray_->setIcon(TrayIcon());
  return false;
}

QAction* SystemTray::addItem(const char* id) {
  QAction* a = menu_->addAction(QString());
  a->setObjectName(id);
  return a;
}

void SystemTray::onActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger && actions_.toggleWindow) actions_.toggleWindow();
}

TrayFacts SystemTray::facts() const {
  // What the engine's events have said; the tray follows every refresh of the app record.
  const appmodel::AppModel& model = app_.model();
  return TrayFacts{model.Settings().DeviceName, model.Offers().size(), model.Network().ok,
                   model.Network().port};
}

void SystemTray::syncState() {
  if (!tray_) return;
  const std::string locale = locales::CurrentLocale();
  const TrayFacts f = facts();
  status_->setText(QString::fromStdString(TrayStatusLabel(locale, f)));
  open_->setText(text("trayOpen"));
  send_->setText(text("traySendFiles"));
  quickSave_->setText(text("settingTrustedAutoSave"));
  folder_->setText(text("trayOpenSaveFolder"));
  quit_->setText(text("trayQuit"));
  quickSave_->setChecked(engine_.TrustedAutoSave());
  tray_->setToolTip(QString::fromStdString(TrayTooltipLabel(locale, f)));
  menu_->setLayoutDirection(app_.rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
}

void SystemTray::destroy() {
  if (!tray_) return;
  QSystemTrayIcon* icon = tray_;
  tray_ = nullptr;
  icon->hide();
  icon->deleteLater();
}

QIcon SystemTray::TrayIcon() {
  // The brand icon, the same picture the installers and the launcher entries show.
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  QSvgRenderer(QStringLiteral(":/kestrava/brand/kestrava.svg")).render(&p);
  p.end();
  return QIcon(pm);
}

}  // namespace kestrava::desktop

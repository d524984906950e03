#include "platform/ui/StatusItem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include "platform/x11/TrayIcon.h"

namespace platform {

namespace {

x11::TrayIcon* g_xembed = nullptr;  // the live X11 icon, for isStatusBarAvailable()

// A desktop whose only tray is a status-notifier host over D-Bus.
bool onlyNotifierHost() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  return bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

}  // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent) {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    auto xembed = std::make_unique<x11::TrayIcon>();
    // With no X tray now, a host that comes later is waited for, unless the desktop has a
    // status-notifier host: that one takes the toolkit's icon.
    if (xembed->isConnected() && (xembed->window() || xembed->hostPresent() || !onlyNotifierHost()))
      xembed_ = std::move(xembed);
  }
  if (xembed_) {
    g_xembed = xembed_.get();
    connect(xembed_.get(), &x11::TrayIcon::pressed, this, [this](int button) {
      QToolTip::hideText();
      toolTipDelay_->stop();
      if (button == 1 || button == 3) performClick();
    });
    toolTipDelay_ = new QTimer(this);
    toolTipDelay_->setSingleShot(true);
    toolTipDelay_->setInterval(700);
    connect(toolTipDelay_, &QTimer::timeout, this, [this] { showToolTip(toolTipAt_); });
    connect(xembed_.get(), &x11::TrayIcon::pointerEntered, this, [this](QPoint global) {
      toolTipAt_ = global;
      toolTipDelay_->start();
    });
    connect(xembed_.get(), &x11::TrayIcon::pointerLeft, this, [this] {
      toolTipDelay_->stop();
      QToolTip::hideText();
    });
    return;
  }
  icon_.reset(new QSystemTrayIcon);
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A double click arrives as a click followed by this; the click has already acted.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) performClick();
  });
}

StatusItem::~StatusItem() {
  if (g_xembed == xembed_.get()) g_xembed = nullptr;
}

bool StatusItem::isStatusBarAvailable() {
  return g_xembed ? g_xembed->hostPresent() : QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setImage(const QIcon& icon) {
  image_ = icon;
  refreshIcon();
}

void StatusItem::setAlternateImage(const QIcon& icon) {
  alternate_ = icon;
  refreshIcon();
}

void StatusItem::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  refreshIcon();
}

void StatusItem::refreshIcon() {
  const QIcon& shown = highlighted_ && !alternate_.isNull() ? alternate_ : image_;
  if (xembed_)
    xembed_->setIcon(shown);
  else
    icon_->setIcon(shown);
}

void StatusItem::setToolTip(const QString& text) {
  toolTip_ = text;
  if (icon_) icon_->setToolTip(text);
}

void StatusItem::showToolTip(QPoint global) {
  if (xembed_ && xembed_->isUnderPointer() && !toolTip_.isEmpty()) QToolTip::showText(global, toolTip_);
}

void StatusItem::performClick() {
  if (action_) action_();
}

void StatusItem::setVisible(bool visible) {
  if (xembed_)
    xembed_->setVisible(visible);
  else
    icon_->setVisible(visible);
}

bool StatusItem::isVisible() const { return xembed_ ? xembed_->isVisible() : icon_->isVisible(); }

QRect StatusItem::frame() const { return xembed_ ? xembed_->frame() : icon_->geometry(); }

bool StatusItem::isUnderPointer() const { return xembed_ && xembed_->isUnderPointer(); }

bool StatusItem::isIconWindow(const QWidget* w) { return w && w->inherits("QSystemTrayIconSys"); }

}  // namespace platform

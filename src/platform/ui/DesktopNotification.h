#pragma once
// A message in the desktop's notification area (org.freedesktop.Notifications on the session
// bus), for what the user must learn while no window of ours shows. Where no notification
// service runs (or it refuses the call, or does not answer it within kNotificationAnswerMs), a
// small window of ours shows the same text instead, so a message is never lost. Never waits for the bus. Main thread.
#include <QString>

class QWidget;

namespace platform {

void showDesktopNotification(const QString& summary, const QString& body);

// The window used where the desktop has no notification service: non-modal, titled with
// `summary`, closed by a click, Esc or after `kNotificationWindowSeconds`.
void showNotificationWindow(const QString& summary, const QString& body);
inline constexpr int kNotificationWindowSeconds = 8;
// Windows of ours that our message windows make room for while they show (a prompt at the tray
// icon): a message moves below such a window rather than cover it, and back once it is gone.
void keepNotificationWindowsClearOf(QWidget* window);
// Our message windows (the one above, toasts, offers at the tray icon): a capture takes them off
// the screen before it freezes it and brings back those whose time is not up once it ends.
void markAsMessageWindow(QWidget* window);
bool isMessageWindow(const QWidget* window);
// How long the notification service has to take a message before our window shows it.
inline constexpr int kNotificationAnswerMs = 1500;

}  // namespace platform

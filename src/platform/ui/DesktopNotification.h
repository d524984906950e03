#pragma once
// A message in the desktop's notification area (org.freedesktop.Notifications on the session
// bus), for what the user must learn while no window of ours shows. Sent without waiting for
// an answer; nothing happens where no notification service runs. Main thread.
#include <QString>

namespace platform {

void showDesktopNotification(const QString& summary, const QString& body);

}  // namespace platform

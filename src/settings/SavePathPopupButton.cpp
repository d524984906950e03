/*
 * Offers folders of the user's home in a combo box and stores the chosen one through Setting.
 * showMenu() builds each folder's path under the real home, has sandboxOfPath() turn it into the
 * path under the process's home, and keeps that as the entry's data. A pick by the user and the
 * preselection in showMenu() both end in selectMenuItem().
 */
#include "settings/SavePathPopupButton.h"

#include <QDir>
#include <QFileInfo>
#include <QStyle>

#include "platform/foundation/Folders.h"
#include "settings/Setting.h"

SavePathPopupButton::SavePathPopupButton(QWidget* parent) : QComboBox(parent) {
  setIconSize(QSize(20, 20));
  // activated fires only for a choice by the user, not for setCurrentIndex(), which is why
  // showMenu() calls selectMenuItem() itself.
  connect(this, qOverload<int>(&QComboBox::activated), this, &SavePathPopupButton::selectMenuItem);
}

const QList<QPair<QString, QString>>& SavePathPopupButton::defaultPath() {
  static const QList<QPair<QString, QString>> folders = {{QStringLiteral("Downloads"), QStringLiteral("下载")}};
  return folders;
}

QString SavePathPopupButton::sandboxOfPath(const QString& path) {
  QString sandbox;
  return Setting::analysePath(path, nullptr, &sandbox) ? sandbox : QString();
}

QString SavePathPopupButton::folderForName(const QString& name) {
  // The real home is the home's first two components ("/home/user"); a shorter home ("/root")
  // is its own real home.
  const QString home = platform::folders::home();
  const QStringList parts = home.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // A home of "/home/user/app" gives "/home/user", so "Downloads" becomes "/home/user/Downloads".
  const QString realHome =
      parts.size() >= 2 ? QStringLiteral("/%1/%2").arg(parts[0], parts[1]) : QDir::cleanPath(home);
  return QDir::cleanPath(realHome + QLatin1Char('/') + name);
}

void SavePathPopupButton::showMenu() {
  const QSignalBlocker block(this);
  clear();
  const QString current = sandboxOfPath(Setting::sharedInstance()->savePath());
  const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
  for (const auto& [name, title] : defaultPath()) {
    const QString sandbox = sandboxOfPath(folderForName(name));
    if (sandbox.isEmpty()) continue;
    addItem(icon, title, sandbox);
    // addItem() put the path in Qt::UserRole, so the name needs a role of its own.
    setItemData(count() - 1, name, Qt::UserRole + 1);
  }
  // Adding to an empty combo box selects the first entry; this undoes it, so no match leaves
  // nothing selected.
  setCurrentIndex(-1);
  const QString currentName = QFileInfo(QDir::cleanPath(current)).fileName();
  for (int i = 0; i < count(); ++i) {
    if (!current.isEmpty() && itemData(i, Qt::UserRole + 1).toString() == currentName) {
      setCurrentIndex(i);
      selectMenuItem(i);
      break;
    }
  }
}

void SavePathPopupButton::selectMenuItem(int index) {
  if (index < 0 || index >= count()) return;
  const QString chosen = itemData(index).toString();
  Setting* s = Setting::sharedInstance();
  const QString current = s->savePath();
  if (current.isEmpty() || current != chosen) s->setSavePath(chosen);
}

void SavePathPopupButton::showPopup() {
  // Ends an edit in the timer field first, so its value is kept.
  if (QWidget* w = window())
    if (QWidget* focused = w->focusWidget()) focused->clearFocus();
  QComboBox::showPopup();
}

#pragma once
// The save-folder pop-up of the preferences: a fixed list of the home's folders; choosing one
// stores it as the save folder.
#include <QComboBox>
#include <QList>
#include <QPair>

class SavePathPopupButton : public QComboBox {
  Q_OBJECT
 public:
  explicit SavePathPopupButton(QWidget* parent = nullptr);

  // The folders offered: (folder name in the home, menu title). Built once per process.
  static const QList<QPair<QString, QString>>& defaultPath();

  // Rebuilds the menu and selects the entry of the current save folder.
  void showMenu();
  // The action of the entry at the index: stores its folder when it is not the current one.
  void selectMenuItem(int index);
  // The path's form under the process's home, or empty when it is not one of the standard
  // folders.
  static QString sandboxOfPath(const QString& path);
  // The folder of an entry: the folder name under the real home.
  static QString folderForName(const QString& name);

  void showPopup() override;
};

#pragma once
// The save panel's format choice for a recording: a label and a pop-up of "gif", "mp4" and
// "mov". The choice is remembered in the recording settings at once and restricts the panel
// to that one extension.
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QFileDialog;
class QLabel;

class ZRSavePanelAccessoryView : public QWidget {
 public:
  explicit ZRSavePanelAccessoryView(const QRect& frame, QWidget* parent = nullptr);

  QFileDialog* savePanel() const { return savePanel_; }
  // Also limits the panel to the extension the pop-up shows.
  void setSavePanel(QFileDialog* panel);
  QLabel* fileTypeTextField() const { return fileTypeTextField_; }
  QComboBox* fileTypePopupButton() const { return fileTypePopupButton_; }
  QStringList fileTypes() const;

  void fileTypeChanged();
  // Centres the controls again (on every size change).
  void updateViewLayout();

  // The panel's one allowed extension.
  static void allowFileType(QFileDialog* panel, const QString& type);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QFileDialog> savePanel_;
  QLabel* fileTypeTextField_;
  QComboBox* fileTypePopupButton_;
  QSize laidOutSize_;  // the size the controls were last placed for
};

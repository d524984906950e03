#pragma once
// The title bar's split button for a new picture without leaving the editor: the left half
// starts an area capture at once; the right half drops down a menu with the other ways in
// (open a file, a blank board, window, full-screen, timed and scroll capture, a recording).
// Before a capture or recording starts the edit window is ordered out; it comes back by itself
// when the request is refused or the capture ends without a picture for it. Plain Qt widgets,
// y down. Main thread.
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>

// Every item of the edit window's title bar: the control centred in a box of at least
// 42 x 27 points, with the item's tool tip.
class CaptureToolbarItem : public QWidget {
  Q_OBJECT
 public:
  CaptureToolbarItem(const QString& identifier, QWidget* control, const QString& toolTip);
  QString itemIdentifier() const { return identifier_; }
  QWidget* view() const { return control_.data(); }
  static QSize minSize() { return QSize(42, 27); }
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QString identifier_;
  QPointer<QWidget> control_;
};

class AreaCaptureButton : public QWidget {
  Q_OBJECT
 public:
  explicit AreaCaptureButton(QWidget* parent = nullptr);
  bool enable() const { return enable_; }
  void setEnable(bool enable);
  bool isPressed() const { return isPressed_; }
  // The usage event, then an area capture.
  void capture();
  // The state's artwork and text colour.
  QString backgroundImageName() const;
  QString iconImageName() const;
  QColor textColor() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  bool enable_ = true;
  bool isPressed_ = false;
};

// One entry of the drop-down menu: an icon and a title, acting on release.
class PopMenuButton : public QPushButton {
  Q_OBJECT
 public:
  PopMenuButton(const QString& iconName, const QString& title, std::function<void()> action, QWidget* parent = nullptr);
  bool isPressed() const { return isPressed_; }
  QString titleText() const { return titleText_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  bool isPressed_ = false;
  QString iconName_;
  QString titleText_;
  std::function<void()> action_;
};

class PopDownButton : public QWidget {
  Q_OBJECT
 public:
  // Menu indexes of capture().
  enum CaptureIndex { WindowIndex = 0, DesktopIndex = 1, TimingIndex = 2, RecordIndex = 3, ScrollIndex = 4 };
  static constexpr double kPopupDelay = 0.05;

  explicit PopDownButton(QWidget* parent = nullptr);
  bool enable() const { return enable_; }
  void setEnable(bool enable);
  bool isPressed() const { return isPressed_; }
  bool menuIsShow() const { return menuIsShow_; }
  QMenu* popMenu() const { return popMenu_; }
  // Opens the menu under the button, or closes it when it is open.
  void popupMenu();
  // The usage event with the index's label, then the index's capture or recording.
  void capture(int index);

  void openImageFileAction();
  void creatNewAction();
  void windowCaptureAction() { captureLater(WindowIndex); }
  void desktopCaptureAction() { captureLater(DesktopIndex); }
  void timeCaptureAction() { captureLater(TimingIndex); }
  void recordAction() { captureLater(RecordIndex); }
  void scrollAction() { captureLater(ScrollIndex); }

  QString backgroundImageName() const;
  QString arrowImageName() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void captureLater(int index);
  void addEntry(const QString& icon, const QString& title, void (PopDownButton::*action)());

  bool enable_ = true;
  bool isPressed_ = false;
  bool menuIsShow_ = false;
  QMenu* popMenu_;
};

class CaptureButton : public QWidget {
  Q_OBJECT
 public:
  explicit CaptureButton(const QRect& frame, QWidget* parent = nullptr);
  void setEnabled(bool enabled);
  AreaCaptureButton* areaCaptureButton() const { return areaCaptureButton_; }
  PopDownButton* popButton() const { return popButton_; }
  QWidget* seperatorImageView() const { return seperatorImageView_; }

 private:
  AreaCaptureButton* areaCaptureButton_;
  PopDownButton* popButton_;
  QWidget* seperatorImageView_;
};

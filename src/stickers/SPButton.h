#pragma once
// The pop-up's download button: an image that shows its state (idle, pressed, disabled) and
// calls `download` on a press.
#include <QString>
#include <QWidget>
#include <functional>

class SPButton : public QWidget {
 public:
  explicit SPButton(QWidget* parent = nullptr);

  std::function<void()> download;

  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  void setDisabledStatus(bool disabled);
  // The name of the state image shown.
  QString imageName() const { return imageName_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void show(const QString& imageName);

  bool selected_ = false;
  QString imageName_;
};

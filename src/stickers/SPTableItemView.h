#pragma once
// A row of the sticker store: the pack's title image, name, description and download button;
// while the pack downloads a ring stands in for the button. SPTableRowView tints the selected row.
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "platform/graphics/Image.h"
#include "stickers/LoadingView.h"

class SPTableItemViewDelegate {
 public:
  virtual ~SPTableItemViewDelegate() = default;
  virtual void downloadStickersWithIndex(quint64 index) = 0;
};

class SPTableItemView : public QWidget, public LoadingViewDelegate {
 public:
  static constexpr int kWidth = 274;
  static constexpr int kHeight = 72;

  explicit SPTableItemView(QWidget* parent = nullptr);

  bool hasDownloaded() const { return downloaded_; }
  void setDownloaded(bool downloaded);
  // A null image or null text is ignored.
  void setImage(const platform::Image& image);
  void setTitle(const QString& title);
  void setDesc(const QString& desc);
  // A failed download: the reason in the description's place (whole in its tool tip) until
  // the next try.
  void showFailure(const QString& failure);
  QString failure() const { return failure_; }
  void setIndex(quint64 index) { index_ = index; }
  quint64 index() const { return index_; }
  // Null: nobody takes downloads, so the button stays as it is.
  void setDelegate(SPTableItemViewDelegate* delegate) { delegate_ = delegate; }
  void setProgress(float p);
  void downloadButtonAction();
  void animationDidFinish() override;

  QLabel* imageView() const { return imageView_; }
  QLabel* titleLable() const { return titleLable_; }
  QLabel* descLable() const { return descLable_; }
  QPushButton* downloadButton() const { return downloadButton_; }
  LoadingView* loadingView() const { return loadingView_; }

 private:
  static QRect frame(int x, int y, int w, int h) { return QRect(x, kHeight - y - h, w, h); }

  bool downloaded_ = false;
  quint64 index_ = 0;
  SPTableItemViewDelegate* delegate_ = nullptr;
  QLabel* imageView_;
  QLabel* titleLable_;
  QLabel* descLable_;
  QString desc_, failure_;
  QPushButton* downloadButton_;
  LoadingView* loadingView_ = nullptr;
};

class SPTableRowView : public QWidget {
 public:
  explicit SPTableRowView(QWidget* parent = nullptr) : QWidget(parent) {}
  bool isClicked() const { return clicked_; }
  void setClicked(bool clicked) {
    clicked_ = clicked;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool clicked_ = false;
};

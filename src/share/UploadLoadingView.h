#pragma once
// The share window's upload ring: a grey circle with a pink arc from 12 o'clock clockwise and
// the whole percentage under it. Each progress report moves the arc over a tenth of a second
// per full turn; when it reaches 100 % the delegate hears it once. After that, while the
// store has not answered, it can turn as a waiting ring with no figure.
#include <QLabel>
#include <memory>

#include "stickers/LoadingView.h"

using UploadLoadingViewDelegate = LoadingViewDelegate;

class UploadLoadingView : public LoadingView {
 public:
  // frame: in the parent's (y-down) coordinates.
  explicit UploadLoadingView(const QRect& frame, QWidget* parent = nullptr);

  // Moves the arc to p and shows ⌊p × 100⌋%. Any thread: the work runs on the main queue.
  void setProgress(float p);
  void updateLabel(float p);
  QLabel* percentLabel() const { return percentLabel_; }

  // Every byte is sent and the answer is awaited: a quarter arc turns, the figure goes.
  void startWaiting();
  bool isWaiting() const { return waiting_ != nullptr; }
  ~UploadLoadingView() override;

 protected:
  double arcRadius(const QRectF& arc) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* percentLabel_;
  std::shared_ptr<platform::Timer> waiting_;
  double waitingStart_ = 0;
};

#pragma once
// Runs one display's overlay: its selection view with the magnifier, the size label and the
// tip, and the recording toolbar beside the selection. It follows the flow's notifications:
// the first press on some display (the others retire), the start of recording (the chosen
// rectangle goes to the window controller, the countdown shows over it) and the end of the
// countdown. Main thread.
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <memory>
#include <optional>

#include "platform/graphics/Image.h"
#include "select/ZRSelectView.h"

class ZRCaptureMagnifierView;
class ZRCaptureSizeInfoView;
class ZRSelectTipView;
class ZRToolbarWindowController;

class ZRSelectViewControllerDelegate {
 public:
  virtual ~ZRSelectViewControllerDelegate() = default;
  virtual std::optional<ZRSelectWindowInfo> windowInfoAtPostion(const QPointF& point) {
    (void)point;
    return std::nullopt;
  }
  virtual void captureDidFinishWithSelectedRect(const QRectF& rect) { (void)rect; }
};

class ZRSelectViewController : public QObject, public ZRSelectViewDelegate {
  Q_OBJECT
 public:
  // The view is made with the display's zero-origin frame; the still feeds the magnifier.
  ZRSelectViewController(const QRectF& frame, const platform::Image& screenImage);
  ~ZRSelectViewController() override;

  void setDelegate(ZRSelectViewControllerDelegate* delegate) { delegate_.set(delegate); }
  // The view; owned by the window it is placed in (or by the controller until then).
  ZRSelectView* selectView() const { return selectView_.data(); }
  bool needScreenCapture() const { return needScreenCapture_; }
  ZRCaptureMagnifierView* magifierView() const { return magifierView_; }
  ZRCaptureSizeInfoView* sizeInfoView();
  ZRSelectTipView* tipView() const { return tipView_; }
  ZRToolbarWindowController* toolbarWindowController();
  bool hasToolbarWindowController() const { return toolbar_ != nullptr; }

  void showToolbar();
  void hideToolbar();
  // Screen coordinates of the toolbar's origin for the current selection.
  QPointF findToolbarPosition();
  // Where the toolbar goes for a selection (view coordinates) on a display of the size: 10
  // below the selection when it starts higher than the bar, else 10 inside its bottom edge;
  // right edges aligned; the origin kept on the display.
  static QPointF toolbarOrigin(const QRectF& selection, const QSizeF& toolbar, const QRectF& viewBounds);
  // The selection aligned outward to whole backing pixels, then to whole points.
  static QRectF confirmedRect(const QRectF& selection, double backingScale);

  // ZRSelectViewDelegate
  void didConfirmSelection() override;
  void selectionDidChange() override;
  void mouseLocationDidUpdate(const QPointF& point, bool needShowMagnifier) override;
  std::optional<ZRSelectWindowInfo> windowInfoAtPostion(const QPointF& point) override;

  void handleReceivedSelectDidBeginNotification(QObject* pressedView);
  void handleReceivedStartRecordNotification();
  void handleReceivedSelectCountDownFinishNotification();
  void prepareToCapture();

 private:
  void addObservers();

  bool needScreenCapture_ = true;
  ZRWeakDelegate<ZRSelectViewControllerDelegate> delegate_;
  QPointer<ZRSelectView> selectView_;
  ZRCaptureMagnifierView* magifierView_ = nullptr;
  bool magnifierPlaced_ = false;  // it has been given a pointer position on this display
  ZRCaptureSizeInfoView* sizeInfoView_ = nullptr;
  ZRSelectTipView* tipView_ = nullptr;
  std::unique_ptr<ZRToolbarWindowController> toolbar_;
};

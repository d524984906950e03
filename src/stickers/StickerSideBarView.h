#pragma once
// The edit window's sticker panel: 402 points wide, it slides out to the left of the tool strip
// and back under it. The category strip at its top chooses a pack (or all stickers) and opens
// the sticker store; the grid below shows the stickers. A click on a sticker makes it the
// sticker tool's image and drops one in the middle of the picture; a drag carries it out as an
// image. Built-in packs come first, then the downloaded ones. Main thread.
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "stickers/StickerCollectionView.h"
#include "stickers/StickerScrollView.h"
#include "stickers/StickerTitleView.h"

namespace platform {
class ViewAnimation;
class Animation;
}  // namespace platform

class StickerSideBarViewDelegate {
 public:
  virtual ~StickerSideBarViewDelegate() = default;
  virtual void switchStickerImage(const platform::Image&) {}
  virtual void showSticker() {}
};

class StickerSideBarView : public platform::View,
                           public StickerCollectionViewDelegate,
                           public StickerCollectionViewDragDelegate,
                           public TitleViewDelegate {
  Q_OBJECT
 public:
  // Posted (object nil) when the slide back has ended and the bar is hidden.
  static const char* const ClosedNotification;  // "strickerSideBarClosedNotification"
  static constexpr double kWidth = 402;
  static constexpr double kShowDuration = 0.25;
  static constexpr double kHideDuration = 0.15;

  // Whether the network can be reached, asked on a worker before the store opens. The edit
  // window installs the real check; without one the store is tried and shows what it gets.
  static void setNetworkReachabilityCheck(std::function<bool()> check);
  // The answer arrives on the main queue (at once without a check).
  static void judgeNetworkReacability(std::function<void(bool)> answer);
  // Shows the lost-network toast over a window. The edit window installs its toast here, so
  // the bar needs nothing from the layer above it; without one the loss is only logged.
  static void setNetworkLostAlert(std::function<void(QWidget* window, const QString& text)> alert);

  StickerSideBarView(const QRectF& frame, const QRectF& toolbarFrame);
  ~StickerSideBarView() override;

  StickerSideBarViewDelegate* delegate() const { return delegate_; }
  // Not owned; cleared by the delegate before it goes.
  void setDelegate(StickerSideBarViewDelegate* d) { delegate_ = d; }

  bool isStickerShow() const { return isStickerShow_; }
  bool isMouseInTitle(const QPointF& windowPoint) const;
  platform::Image defaultStickerImage();
  void reloadData();
  void updateStickerSideBarAnimation();
  void hideStickerSideBar();

  qint64 titleViewSelectedIndex() const { return titleViewSelectedIndex_; }
  void setTitleViewSelectedIndex(qint64 index);
  quint64 stickerCollectionSelectedIndex() const { return stickerCollectionSelectedIndex_; }
  void setStickerCollectionSelectedIndex(quint64 index);
  void setSelectedIndex(quint64 index, bool isFirstSet);
  QString selectedProductId() const { return selectedProductId_; }
  const QStringList& productIDsArray() const { return productIDsArray_; }
  void setProductIDsArray(const QStringList& ids);
  const QList<QVariantMap>& iconsArray() const { return iconsArray_; }
  void setIconsArray(const QList<QVariantMap>& icons);
  const QList<QVariantMap>& stickersArray() const { return stickersArray_; }
  QRectF toolbarFrame() const { return toolbarFrame_; }
  QColor backgroundColor() const { return backgroundColor_; }

  // The animations last built (each use of the builders makes new ones).
  platform::ViewAnimation* showSickerSideBarAnimation() const { return showAnimation_.get(); }
  platform::ViewAnimation* hideSickerSideBarAnimation() const { return hideAnimation_.get(); }

  StickerTitleView* titleView() const { return titleView_; }
  StickerCollectionView* collectionView() const { return collectionView_; }
  StickerScrollView* scrollView() const { return scrollView_; }
  StickerImageView* shadowImageView() const { return shadowImageView_; }

  // From the grid.
  void onSingleClicked() override;
  void onDoubleClicked() override;
  bool canDragItemsAtIndexes(const QList<qsizetype>& indexes) override;
  bool writeItemsAtIndexes(const QList<qsizetype>& indexes, QMimeData* data) override;
  platform::Image draggingImageForItemsAtIndexes(const QList<qsizetype>& indexes) override;
  // From the strip.
  void onTitleSelected(qint64 index) override;
  void showAll() override;
  void onAddButtonSelected() override;

  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  std::shared_ptr<platform::ViewAnimation> buildShowAnimation();
  std::shared_ptr<platform::ViewAnimation> buildHideAnimation();
  void animationDidEnd(platform::Animation& animation);
  QRectF superviewFrame() const;
  void initGaussEffect();

  bool isStickerShow_ = false;
  qint64 titleViewSelectedIndex_ = 0;
  StickerSideBarViewDelegate* delegate_ = nullptr;
  QColor backgroundColor_;
  StickerImageView* shadowImageView_;
  StickerScrollView* scrollView_;
  StickerCollectionView* collectionView_;
  std::shared_ptr<platform::ViewAnimation> showAnimation_;
  std::shared_ptr<platform::ViewAnimation> hideAnimation_;
  QRectF toolbarFrame_;
  quint64 stickerCollectionSelectedIndex_ = 0;
  QString selectedProductId_;
  StickerTitleView* titleView_;
  QStringList productIDsArray_;
  QList<QVariantMap> iconsArray_;
  QList<QVariantMap> stickersArray_;
};

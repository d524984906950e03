#pragma once
// The sticker store: a fixed 730 x 470 window listing the packs the sticker server offers, with
// a large preview of the selected pack; a row's download button installs its pack. One store at
// a time; closing it releases it. The list is read on a worker and shown on the main queue.
#include <QList>
#include <QObject>
#include <QPointer>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "stickers/SPTableItemView.h"
#include "stickers/StickerListModel.h"
#include "stickers/StickerScrollView.h"

class QLabel;
class WyWindowButton;

class StickerPushWindow : public platform::Window {
  Q_OBJECT
 public:
  StickerPushWindow();
  bool canBecomeKeyWindow() const override { return true; }
  bool canBecomeMainWindow() const override { return true; }
};

class SPSeperateView : public platform::View {
  Q_OBJECT
 public:
  using View::View;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
};

class StickerPushWindowController : public QObject, public platform::WindowDelegate, public SPTableItemViewDelegate {
  Q_OBJECT
 public:
  static constexpr double kWidth = 730;
  static constexpr double kHeight = 470;
  static constexpr double kRowHeight = 72;
  static constexpr double kRowSpacing = 4;

  static StickerPushWindowController* sharedInstance();
  // The store while it is open, else null.
  static StickerPushWindowController* current();
  // Opens the store, or brings it forward; either way the list is fetched again.
  static void show();
  static void releaseSharedInstance();
  static void closeAndRelase();

  ~StickerPushWindowController() override;

  StickerPushWindow* window() const { return window_; }
  void refreshData();
  // Refreshes started and finished (the list arrives on the main queue later).
  int refreshesPending() const { return refreshesPending_; }
  // The store has no list because the sticker server could not be reached (or sent no list).
  bool showsUnreachable() const;
  QLabel* unreachableLabel() const { return unreachableLabel_; }
  quint64 selectedIndex() const { return selectedIndex_; }
  void setSelectedIndex(quint64 index);
  void updatePreviewImage();
  const QList<StickerListModel>& stickerListArray() const { return stickerListArray_; }
  qsizetype numberOfRows() const { return stickerListArray_.size(); }

  void downloadStickersWithIndex(quint64 index) override;
  void windowWillClose(platform::Window*) override;

  // The row's views, made when asked for (a new item view asks for its title image).
  SPTableItemView* viewAtRow(qsizetype row, bool makeIfNecessary);
  SPTableRowView* rowViewAtRow(qsizetype row, bool makeIfNecessary);

  WyWindowButton* closeButton() const { return closeButton_; }
  SPSeperateView* seperateView() const { return seperateView_; }
  StickerScrollView* listScrollView() const { return listScrollView_; }
  StickerScrollView* previewScrollView() const { return previewScrollView_; }
  StickerImageView* previewImageView() const { return previewImageView_; }
  platform::View* listTableView() const { return listTableView_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  StickerPushWindowController();
  void initGaussEffect();
  void initCloseButton();
  void initSeperateView();
  void initListScrollView();
  void initPreviewScrollView();
  void initUnreachableLabel();
  void reloadTable();
  void showList(const QList<StickerListModel>& list);
  QRect rowGeometry(qsizetype row) const;

  QPointer<StickerPushWindow> window_;
  WyWindowButton* closeButton_ = nullptr;
  SPSeperateView* seperateView_ = nullptr;
  StickerScrollView* listScrollView_ = nullptr;
  StickerScrollView* previewScrollView_ = nullptr;
  StickerImageView* previewImageView_ = nullptr;
  platform::View* listTableView_ = nullptr;
  QLabel* unreachableLabel_ = nullptr;
  QList<StickerListModel> stickerListArray_;
  quint64 selectedIndex_ = 0;
  QList<QPointer<SPTableRowView>> rowViews_;
  QList<QPointer<SPTableItemView>> itemViews_;
  quint64 previewRequest_ = 0;
  quint64 listRequest_ = 0;
  int refreshesPending_ = 0;
};

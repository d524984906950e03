/*
 * Declares the strip together with its parts and the interfaces that link them. Cells and buttons
 * know nothing of packs or paging: they report an index or a type to StickerTitleView, which is
 * the delegate of both. It handles highlight and paging itself and hands the rest to a
 * TitleViewDelegate. Delegates are plain pointers throughout, so whoever sets one must clear it
 * before the target goes away.
 */
#pragma once
// The category strip at the top of the sticker side bar: the store button, the all-stickers
// button, one icon per pack (five in view, paged one icon at a time with two page buttons when
// there are six or more) and a line along its bottom. Main thread.
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QVariantMap>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "stickers/StickerScrollView.h"

// The empty default bodies in these interfaces let an implementer override just the calls it
// needs.
class TitleCellViewDelegate {
 public:
  virtual ~TitleCellViewDelegate() = default;
  virtual void onItemSelected(qint64) {}
};

class TitleButtonDelegate {
 public:
  virtual ~TitleButtonDelegate() = default;
  virtual void onButtonSelected(qint64) {}
};

class TitleViewDelegate {
 public:
  virtual ~TitleViewDelegate() = default;
  // Receives the position of the clicked icon in the list given to setIconsArray, so the owner
  // must keep its packs in that same order.
  virtual void onTitleSelected(qint64) {}
  // Has no index of its own; the strip has already set its selected index to -1 when this is
  // called.
  virtual void showAll() {}
  virtual void onAddButtonSelected() {}
};

class SeperateView : public platform::View {
  Q_OBJECT
 public:
  using View::View;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
};

class TitleButton : public platform::View {
  Q_OBJECT
 public:
  // The values have the type qint64, so they convert without a cast when passed to setType and
  // onButtonSelected.
  enum Type : qint64 { Add = 0, All = 1, Last = 2, Next = 3 };

  explicit TitleButton(const QRectF& frame = QRectF());

  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool isDisabled() const { return disabled_; }
  // Changes the artwork of the page buttons; it does not block clicks.
  void setDisabled(bool disabled);
  TitleButtonDelegate* delegate() const { return delegate_; }
  void setDelegate(TitleButtonDelegate* d) { delegate_ = d; }
  QString imageName() const { return imageName_; }
  void setImageName(const QString& name);
  qint64 type() const { return type_; }
  void setType(qint64 type);
  // The name of the artwork drawn for the present state.
  QString currentImageName() const;
  platform::Image image() const;

  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
  void mouseDown(const platform::Event& event) override;
  void mouseUp(const platform::Event& event) override;

 private:
  // On page and Add buttons this is true only between press and release; on the All button it
  // lasts until the strip selects something else.
  bool selected_ = false;
  bool disabled_ = false;
  TitleButtonDelegate* delegate_ = nullptr;
  QString imageName_;
  qint64 type_ = Add;
};

class TitleCellView : public platform::View {
  Q_OBJECT
 public:
  static constexpr double kIconSide = 24;
  explicit TitleCellView(const QRectF& frame = QRectF());
  ~TitleCellView() override;

  bool isSelected() const { return selected_; }
  // Marks this cell alone; the strip's setSelectedIndex is what unlights the previous one.
  void setSelected(bool selected);
  TitleCellViewDelegate* delegate() const { return delegate_; }
  void setDelegate(TitleCellViewDelegate* d) { delegate_ = d; }
  qint64 index() const { return index_; }
  void setIndex(qint64 index) { index_ = index; }
  QString name() const { return name_; }
  // No redraw is asked for, because drawRect does not use the name.
  void setName(const QString& name) { name_ = name; }
  // A null image is ignored; the icon is shown 24 x 24.
  void setImage(const platform::Image& image);
  StickerImageView* imageView() const { return imageView_; }

  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
  void mouseDown(const platform::Event& event) override;

 private:
  bool selected_ = false;
  TitleCellViewDelegate* delegate_ = nullptr;
  qint64 index_ = 0;
  QString name_;
  StickerImageView* imageView_;
};

class StickerTitleView : public platform::View, public TitleCellViewDelegate, public TitleButtonDelegate {
  Q_OBJECT
 public:
  // Serves both as the limit above which the strip pages and as the number of icons that must
  // remain from the first one shown.
  static constexpr int kIconsInView = 5;

  explicit StickerTitleView(const QRectF& frame);
  ~StickerTitleView() override;

  TitleViewDelegate* delegate() const { return delegate_; }
  void setDelegate(TitleViewDelegate* d) { delegate_ = d; }
  const QList<QVariantMap>& iconsArray() const { return iconsArray_; }
  // Rebuilds the strip unless the entries are the same.
  void setIconsArray(const QList<QVariantMap>& icons);
  qint64 selectedIndex() const { return selectedIndex_; }
  // Takes a cell position, or -1 for all stickers, and does not call the delegate.
  void setSelectedIndex(qint64 index);
  // Window coordinates: in the strip, right of the first cell width.
  bool isMouseInTitle(const QPointF& windowPoint) const;

  quint64 firstIndexShowed() const { return firstIndexShowed_; }
  // An index that canScrollToIndex refuses is ignored, and the strip stays where it is.
  void setFirstIndexShowed(qint64 index);
  bool canScrollToIndex(qint64 index) const;
  bool canNext() const;
  bool canLast() const;
  void Next();
  void Last();

  void onItemSelected(qint64 index) override;
  void onButtonSelected(qint64 type) override;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

  SeperateView* seprateView() const { return seprateView_; }
  TitleButton* addButton() const { return addButton_; }
  TitleButton* allButton() const { return allButton_; }
  // Null until a list of six or more icons has been laid out, and the same goes for nextButton.
  // Each further layout of such a list makes new buttons, so do not keep the pointer.
  TitleButton* lastButton() const { return lastButton_; }
  TitleButton* nextButton() const { return nextButton_; }
  platform::View* scrollView() const { return scrollView_; }
  platform::View* documentView() const { return documentView_; }
  QList<TitleCellView*> cellArray() const;
  QSizeF cellSize() const { return cellSize_; }

 private:
  void layoutViews();
  void refreshData();
  TitleButton* makePageButton(const QRectF& frame, qint64 type, const QString& imageName);

  TitleViewDelegate* delegate_ = nullptr;
  QList<QVariantMap> iconsArray_;
  // Starts at 0, although no cell exists until icons are set.
  qint64 selectedIndex_ = 0;
  SeperateView* seprateView_;
  TitleButton* addButton_;
  TitleButton* allButton_;
  platform::View* scrollView_;
  platform::View* documentView_;
  // Unsigned in storage; convert it to qint64 before subtracting.
  quint64 firstIndexShowed_ = 0;
  // Guarded pointers: an entry turns null if its cell is destroyed, so test each one before use.
  QList<QPointer<TitleCellView>> cellArray_;
  QPointer<TitleButton> lastButton_;
  QPointer<TitleButton> nextButton_;
  // 57 or 51 wide depending on the layout, and 0 by 0 until the first one. Cell frames, the page
  // offset and isMouseInTitle depend on it.
  QSizeF cellSize_;
};

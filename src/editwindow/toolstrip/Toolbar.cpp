/*
 * Runs the editor's tool strip: it builds the buttons and their pop-outs and turns clicks into
 * calls on one delegate. A tool click goes through onShapeMenuClicked() to switchGraph(), which
 * moves the selection and then tells the delegate; a chosen width or colour goes to the delegate,
 * the strip button and the stored settings. The pop-outs are siblings of the strip in its
 * superview, so layoutHiddenViews() works only once the strip has been placed. setDelegate()
 * pushes the current colour, width and a tool to a new delegate. Two event monitors close open
 * pop-outs and keep the cursor state.
 */
#include "editwindow/toolstrip/Toolbar.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>
#include <QXmlStreamReader>

#include "Base/Util/ColorHexColorAddition.h"
#include "platform/foundation/FileIO.h"
#include "editor/canvas/EditablePanel.h"
#include "editor/canvas/GraphType.h"
#include "editwindow/widgets/EditAnalytics.h"
#include "editor/canvas/Cursor.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Window.h"
#include "settings/Setting.h"

using platform::Autoresizing::MaxYMargin;
using platform::Autoresizing::MinXMargin;
using platform::Autoresizing::MinYMargin;

// Whoever ends a crop posts this; handelCutEnd() then restores the tool and the crop button.
const char* const Toolbar::CutEndNotification = "cutendnotification";

namespace {

constexpr double kButtonSide = 36;
constexpr double kButtonX = 12;
constexpr double kButtonStep = 40;
constexpr qint64 kMaxPaletteFileSize = 1 << 20;

QList<qint64> boxOrderOf(const QList<qint64>& group) {
  // The box lists its buttons last tool first; the first one ends rightmost.
  QList<qint64> order(group.crbegin(), group.crend());
  return order;
}

}  // namespace

// --- groups and palette ---------------------------------------------------------------------------------

const QList<qint64>& Toolbar::shapeArray() {
  // boxFor() keeps a pointer to such a list, so these must stay static objects and not become
  // values built per call.
  static const QList<qint64> v{GraphTypeRect, GraphTypeRoundRect, GraphTypeOval};
  return v;
}
const QList<qint64>& Toolbar::markArray() {
  static const QList<qint64> v{GraphTypeFasionArrow, GraphTypeMapPin, GraphTypeStamp};
  return v;
}
const QList<qint64>& Toolbar::paintArray() {
  static const QList<qint64> v{GraphTypePen, GraphTypeBrush};
  return v;
}
const QList<qint64>& Toolbar::blurArray() {
  static const QList<qint64> v{GraphTypePixel, GraphTypeGauss};
  return v;
}
const QList<qint64>& Toolbar::tagArray() {
  static const QList<qint64> v{GraphTypeTag, GraphTypeLocation, GraphTypeNote};
  return v;
}

QList<QColor> Toolbar::defaultPalette() {
  QList<QColor> colors;
  for (const char* hex : {"#2189ff", "#0ded01", "#fff900", "#ff931f", "#fd0ea0", "#ff0000", "#ab20ff", "#ffffff",
                          "#d9d9d9", "#b6b8b8", "#717273", "#595959", "#2c2c2c", "#000000"})
    colors << ColorHexColorAddition::hx_colorWithHexString(QLatin1String(hex));
  return colors;
}

// Falls back to the default palette when the read fails, the XML is broken, the root is not an
// array or no usable colour is found; a single bad colour is just skipped.
QList<QColor> Toolbar::paletteFromFile(const QString& path) {
  const platform::ReadResult file = platform::readRegularFile(path, kMaxPaletteFileSize);
  if (!file) return defaultPalette();
  // A property list whose root is an array: each string entry is a hex colour.
  QXmlStreamReader xml(file.data);
  QList<QColor> colors;
  int depth = 0;
  bool rootIsArray = false;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      // Depth 1 is the plist element, 2 its root value and 3 the entries, so strings in a nested
      // array, at depth 4, are passed over.
      if (depth == 2) rootIsArray = xml.name() == QLatin1String("array");
      if (depth == 3 && rootIsArray && xml.name() == QLatin1String("string")) {
        const QColor c = ColorHexColorAddition::hx_colorWithHexString(xml.readElementText());
        // readElementText() consumes the end tag, so no EndElement will arrive to undo the ++depth
        // above.
        --depth;
        if (c.isValid()) colors << c;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  if (xml.hasError() || !rootIsArray || colors.isEmpty()) return defaultPalette();
  return colors;
}

// --- set-up ------------------------------------------------------------------------------------------------

Toolbar::Toolbar() {
  view_ = new ToolbarView(QRectF(0, 0, kWidth, kMinHeight));
  const double H = kMinHeight;
  double top = 14;  // distance of the next button's top from the strip's top
  // Frames count y from the bottom, so top is turned round: the first button gets y = H - 14 - 36,
  // and top grows by 36 + 4 = 40. After the eight tools it is 14 + 320 = 334, and the extra 12
  // added there leaves a wider gap before the width button.
  auto place = [&](ToolbarButton* b, double height = kButtonSide, double x = kButtonX, double width = kButtonSide) {
    b->setFrame(QRectF(x, H - top - height, width, height));
    b->setAutoresizingMask(MinYMargin);  // keeps its distance to the top
    view_->addSubview(b);
    top += height + (kButtonStep - kButtonSide);
  };

  // The feedback button keeps to the foot of the strip.
  responseButton_ = new ToolbarTitleButton(QRectF(0, 8, kWidth, 20), QStringLiteral("反馈"));
  responseButton_->setAutoresizingMask(MaxYMargin);
  view_->addSubview(responseButton_);
  responseButton_->setAction([this](ToolbarButton*) { onResponseButtonClick(); });

  const std::pair<ToolbarGraphButton**, GraphType> tools[] = {
      {&rectTypeButton_, GraphTypeRect}, {&lineTypeButton_, GraphTypeLine}, {&arrowTypeButton_, GraphTypeFasionArrow},
      {&penButton_, GraphTypePen},       {&textButton_, GraphTypeText},     {&stickerButton_, GraphTypeSticker},
      {&pixelButton_, GraphTypePixel},   {&tagButton_, GraphTypeTag}};
  for (const auto& [field, type] : tools) {
    *field = new ToolbarGraphButton;
    place(*field);
    (*field)->setType(type);
    (*field)->setAction([this](ToolbarButton* b) { onShapeMenuClicked(b); });
  }
  top += 12;
  strokeWidthButton_ = new ToolbarStrokeWidthButton;
  place(strokeWidthButton_);
  strokeWidthButton_->setAction([this](ToolbarButton* b) { onWeightMenuClicked(b); });
  colorButton_ = new ToolbarColorButton;
  place(colorButton_);
  colorButton_->setAction([this](ToolbarButton* b) { onColorMenuClicked(b); });
  colorButton_->colorWell()->setAction([this](ColorWell*) { switchStrokeColorFromWell(); });
  top += 12;
  cutButton_ = new ToolbarCutButton;
  place(cutButton_, 30, 15, 30);
  cutButton_->setAction([this](ToolbarButton* b) { onCutClicked(b); });

  strokeWidthView_ = new StrokeWidthView(QRectF(0, 0, 217, 59));
  strokeWidthView_->setDelegate(this);
  strokeWidthView_->setAutoresizingMask(MinXMargin | MinYMargin);

  stikcerSideBar_ = new StickerSideBarView(QRectF(0, 0, StickerSideBarView::kWidth, view_->frame().height()), view_->frame());
  stikcerSideBar_->setDelegate(this);
  stikcerSideBar_->setAutoresizesSubviews(true);
  stikcerSideBar_->setHidden(true);

  strokeColorView_ = ToolbarColorView::createWithColorArray(paletteFromFile(QStringLiteral(":/toolstrip/ColorList.plist")));
  strokeColorView_->setSelectedColor(Setting::sharedInstance()->colorInUsed());
  strokeColorView_->showPanelButton()->setAction([this](ToolbarButton*) { showColorPanel(); });
  strokeColorView_->setDelegate(this);

  auto* center = platform::NotificationCenter::defaultCenter();
  center->addObserver(this, CutEndNotification, [this](const platform::Notification&) { handelCutEnd(); });
  center->addObserver(this, EditablePanel::ChangeFocusItemNotification,
                      [this](const platform::Notification& n) { handleChangeFocusItem(n); });
  if (!mouseMonitorEvent_) {
    // The delayed call below may come after the strip is gone; the guarded pointer then makes it
    // do nothing.
    QPointer<Toolbar> self(this);
    mouseMonitorEvent_ =
        platform::EventMonitor::addLocalMonitor(platform::EventMaskBit::LeftMouseDown, [this, self](const platform::Event& e) {
          if (!self || !view_) return true;
          const platform::View* parent = view_->superview();
          const QPointF p = parent ? parent->convertPoint(e.locationInWindow(), nullptr) : QPointF();
          if (e.window() == view_->window() && parent && platform::pointInRect(p, view_->frame())) {
            handleMouseDownEvent(e);
          } else {
            // After the click has reached its target.
            platform::Scheduler::current().schedule(kOutsideClickDelay, [self, e] {
              if (self) self->handleMouseDownEvent(e);
            });
          }
          return true;
        });
  }
  if (!mouseMoveMonitorEvent_) {
    QPointer<Toolbar> self(this);
    mouseMoveMonitorEvent_ =
        platform::EventMonitor::addLocalMonitor(platform::EventMaskBit::MouseMoved, [this, self](const platform::Event& e) {
          if (self) handleMouseMoved(e);
          return true;
        });
  }
  // With no tool selected the width and colour buttons start disabled; the rectangle is chosen
  // later, in setDelegate().
  setSelectedGraphType(GraphTypeNone);
  reset();
}

Toolbar::~Toolbar() {
  // Dropped first, so that nothing below can reach the delegate during teardown.
  delegate_.set(nullptr);
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  platform::EventMonitor::removeMonitor(mouseMonitorEvent_);
  mouseMonitorEvent_ = 0;
  platform::EventMonitor::removeMonitor(mouseMoveMonitorEvent_);
  mouseMoveMonitorEvent_ = 0;
  // The strip's view lives on in its window until the window goes: its buttons no longer
  // reach this strip.
  if (view_) {
    // The actions capture this, and the buttons can outlive the strip together with the view.
    for (ToolbarButton* b : view_->findChildren<ToolbarButton*>()) b->setAction(nullptr);
    colorButton_->colorWell()->setAction(nullptr);
  }
  rectBoxController_.reset();
  penBoxController_.reset();
  blurBoxController_.reset();
  tagBoxController_.reset();
  // Pop-outs never placed in a window, and a strip never placed, are ours.
  if (strokeWidthView_ && !strokeWidthView_->parentWidget()) delete strokeWidthView_.data();
  if (strokeColorView_ && !strokeColorView_->parentWidget()) delete strokeColorView_.data();
  if (stikcerSideBar_) stikcerSideBar_->setDelegate(nullptr);
  if (stikcerSideBar_ && !stikcerSideBar_->parentWidget()) delete stikcerSideBar_.data();
  if (view_ && !view_->parentWidget()) delete view_.data();
}

QList<ToolbarGraphButton*> Toolbar::graphButtons() const {
  return {rectTypeButton_, lineTypeButton_, arrowTypeButton_, penButton_,
          textButton_,     stickerButton_,  pixelButton_,     tagButton_};
}

platform::View* Toolbar::contentView() const { return view_ ? view_->superview() : nullptr; }

// Brings a new delegate up to date: the colour and width in use are reported through the same
// paths as a user's choice, then the rectangle tool is selected. Setting the current delegate
// again does nothing, so a tool in use is not reset.
void Toolbar::setDelegate(ToolbarDelegate* delegate) {
  if (delegate == delegate_.get()) return;
  delegate_.set(delegate);
  if (!view_) return;
  switchStrokeColor();
  const float width = float(Setting::sharedInstance()->strokeWidthInUsed());
  switchStrokeWidth(width);
  // Moves the slider without a second report, because StrokeWidthView::setValue() holds its signal
  // back.
  strokeWidthView_->setValue(width);
  // The rectangle tool, as if chosen in the shapes box.
  switchGraph(nullptr);
}

void Toolbar::reset() {
  isFirstSelectGauss_ = true;
  isFirstSelectPixel_ = true;
}

// Does nothing until the strip has a superview. Origins are worked out beside the buttons in strip
// coordinates, then converted to the superview's. The y given to the width panel lasts, since its
// slides change only x: for a 36-point button at y 100 it is 100 + 18 - 29 - 3 = 86. A repeated
// call hides the pop-outs again but adds only those that are not yet children.
void Toolbar::layoutHiddenViews() {
  platform::View* content = contentView();
  if (!content) return;
  const QRectF cb = colorButton_->frame();
  const QSizeF cs = strokeColorView_->frame().size();
  const QPointF colorOrigin(cb.x() - 20, cb.y() + cb.height() / 2 - cs.height() / 2 - 3);
  strokeColorView_->setFrameOrigin(content->convertPoint(colorOrigin, view_));
  strokeColorView_->setHidden(true);
  if (strokeColorView_->superview() != content) content->addSubview(strokeColorView_);

  const QRectF wb = strokeWidthButton_->frame();
  const QPointF widthOrigin(wb.x(), wb.y() + wb.height() / 2 - 29 - 3);
  strokeWidthView_->setFrameOrigin(content->convertPoint(widthOrigin, view_));
  strokeWidthView_->setHidden(true);
  if (strokeWidthView_->superview() != content) content->addSubview(strokeWidthView_);

  // The side bar waits hidden under the strip, at the strip's place.
  stikcerSideBar_->setFrameOrigin(QPointF(content->frame().width() - view_->frame().width(), 0));
  stikcerSideBar_->setHidden(true);
  if (stikcerSideBar_->superview() != content) content->addSubview(stikcerSideBar_);

  // The strip lies above its pop-outs.
  content->addSubview(view_, platform::View::Ordering::Above, nullptr);
}

// --- tools ------------------------------------------------------------------------------------------------

ToolbarGraphButton* Toolbar::toolbarGraphButtonOfType(qint64 type) const {
  // The group lists are asked first, so each type in a group maps to the one button of that group:
  // oval gives the shapes button. The switch covers the tools that stand alone.
  if (shapeArray().contains(type)) return rectTypeButton_;
  if (markArray().contains(type)) return arrowTypeButton_;
  if (paintArray().contains(type)) return penButton_;
  if (blurArray().contains(type)) return pixelButton_;
  if (tagArray().contains(type)) return tagButton_;
  switch (type) {
    case GraphTypeLine: return lineTypeButton_;
    case GraphTypeSticker: return stickerButton_;
    case GraphTypeText: return textButton_;
    case GraphTypeNone: return nullptr;
    default: qDebug() << "tool strip: no button for tool" << type; return nullptr;
  }
}

void Toolbar::setSelectedGraphType(qint64 type) {
  // Deselect before select: rectangle and oval share a button, and the other order would leave it
  // unlit after a change between them.
  if (ToolbarGraphButton* old = toolbarGraphButtonOfType(selectedGraphType_)) old->setIsSelected(false);
  selectedGraphType_ = type;
  if (ToolbarGraphButton* now = toolbarGraphButtonOfType(type)) now->setIsSelected(true);
  updateColorAndStrokeWidthState();
}

// Sets both buttons from the tool alone: the blur tools take a width but no colour, the tag takes
// a colour but no width, and text takes both. handleChangeFocusItem() can override this while an
// item has the focus.
void Toolbar::updateColorAndStrokeWidthState() {
  const qint64 t = selectedGraphType_;
  colorButton_->setEnabled(!(t == GraphTypeNone || t == GraphTypeSticker || t == GraphTypePixel || t == GraphTypeGauss ||
                             t == GraphTypeNote));
  strokeWidthButton_->setEnabled(!(t == GraphTypeNone || t == GraphTypeSticker || t == GraphTypeTag));
}

// The selection changes first, then the strip button behind a box takes over the chosen type, so
// that the next click on it picks that tool again. The one-time calls for the two blur tools come
// before onGraphTypeChanged(), and their flags are cleared even when there is no delegate; reset()
// arms them again.
void Toolbar::switchGraph(ToolbarButton* button, bool shouldStat) {
  // No button reads as the rectangle.
  const qint64 type = button ? button->type() : qint64(GraphTypeRect);
  setSelectedGraphType(type);
  if (button && button->parentButton()) button->parentButton()->setType(type);
  if (shouldStat) statSwitchGraph(type);
  ToolbarDelegate* d = delegate_.get();
  if (type == GraphTypePixel && isFirstSelectPixel_) {
    if (d) d->onPixelItemSelected();
    isFirstSelectPixel_ = false;
  } else if (type == GraphTypeGauss && isFirstSelectGauss_) {
    if (d) d->onGaussItemSelected();
    isFirstSelectGauss_ = false;
  }
  // switchStickerImage() reports the type itself, so this branch returns before the general
  // report. Without an image the sticker tool is selected but onGraphTypeChanged() is not sent.
  if (type == GraphTypeSticker) {
    // The side bar hands out the sticker to use; an empty one has none.
    const platform::Image image = stikcerSideBar_ ? stikcerSideBar_->defaultStickerImage() : platform::Image();
    if (image.isNull())
      qDebug() << "tool strip: no sticker image to use";
    else
      switchStickerImage(image);
    return;
  }
  // Fetched again, because the calls above may have replaced or destroyed the delegate.
  if ((d = delegate_.get())) d->onGraphTypeChanged(type);
}

// GraphTypeMapPin and GraphTypeStamp have no case and send no event; line, sticker, text and arrow
// send an empty label.
void Toolbar::statSwitchGraph(qint64 type) {
  QString word, label;
  switch (type) {
    case GraphTypeRect: word = "shape", label = "rect"; break;
    case GraphTypeRoundRect: word = "shape", label = "roundrect"; break;
    case GraphTypeOval: word = "shape", label = "eclipse"; break;
    case GraphTypeLine: word = "line"; break;
    case GraphTypeSticker: word = "sticker"; break;
    case GraphTypeText: word = "text"; break;
    case GraphTypePen: word = "paint", label = "pen"; break;
    case GraphTypeBrush: word = "paint", label = "brush"; break;
    case GraphTypePixel: word = "blur", label = "pixel"; break;
    case GraphTypeGauss: word = "blur", label = "gauss"; break;
    case GraphTypeFasionArrow: word = "arrow"; break;
    case GraphTypeTag: word = "mark", label = "tag"; break;
    case GraphTypeLocation: word = "mark", label = "location"; break;
    case GraphTypeNote: word = "mark", label = "note"; break;
    default: return;
  }
  EditAnalytics::event(EditAnalytics::kEditorPrefix, word, label);
}

// Returns the box behind a grouped strip button, or null for a button without one; the arrow
// button has none although markArray() exists. With create set, the box is built at the first
// call, which needs the strip to be in a superview.
ToolBoxController* Toolbar::boxFor(ToolbarButton* strip, bool create) {
  std::unique_ptr<ToolBoxController>* box = nullptr;
  const QList<qint64>* group = nullptr;
  if (strip == rectTypeButton_) box = &rectBoxController_, group = &shapeArray();
  if (strip == penButton_) box = &penBoxController_, group = &paintArray();
  if (strip == pixelButton_) box = &blurBoxController_, group = &blurArray();
  if (strip == tagButton_) box = &tagBoxController_, group = &tagArray();
  if (!box) return nullptr;
  if (!*box && create) {
    // The box anchor: 15 points left of the button, the 35-point box centred on it.
    const QRectF f = strip->frame();
    // A 36-point button at x 12 puts the anchor at x -3, so the box ends 3 points left of the
    // strip; in y the anchor equals the button's own y.
    const QPointF anchor(f.x() - 15, f.y() - (kButtonSide - f.height()) / 2);
    QList<ToolBoxGraphButton*> buttons;
    for (qint64 type : boxOrderOf(*group)) {
      if (type == GraphTypeLocation) continue;  // the tags box offers the tag and the note only
      auto* b = new ToolBoxGraphButton;
      b->setType(type);
      b->setAction([this](ToolbarButton* sender) { switchGraph(sender); });
      b->setParentButton(strip);
      buttons << b;
    }
    *box = std::make_unique<ToolBoxController>(contentView(), contentView()->convertPoint(anchor, view_), buttons);
  }
  return box->get();
}

QList<ToolBoxController*> Toolbar::boxes() const {
  return {rectBoxController_.get(), penBoxController_.get(), blurBoxController_.get(), tagBoxController_.get()};
}

// The button is recorded first, which has the delegate cancel a crop before the tool changes. A
// button without a parent button is one on the strip, so the click also toggles its box; boxFor()
// relies on the check of contentView() made here.
void Toolbar::onShapeMenuClicked(ToolbarButton* sender) {
  setSelectedToolbarButton(sender);
  switchGraph(sender);
  setSelectedGraphType(sender->type());
  if (!sender->parentButton() && contentView()) {
    if (ToolBoxController* box = boxFor(sender, true)) box->updateBoxState();
  }
  if (sender->type() == GraphTypeSticker && stikcerSideBar_) stikcerSideBar_->updateStickerSideBarAnimation();
}

// --- width and colour ------------------------------------------------------------------------------

void Toolbar::onWeightMenuClicked(ToolbarButton* sender) {
  if (!strokeWidthButton_->isEnabled()) return;
  EditAnalytics::event(EditAnalytics::kEditorPrefix, QStringLiteral("thickness"));
  setSelectedToolbarButton(sender);
  strokeWidthView_->updateStrokeWidthViewAnimation();
}

// Also the call StrokeWidthView makes while the user drags, with widths already snapped to
// multiples of 3. It leaves the slider alone and stores the width, which setDelegate() reads back.
void Toolbar::switchStrokeWidth(float width) {
  strokeWidthButton_->setStrokeWidth(width);
  if (ToolbarDelegate* d = delegate_.get()) d->onWeightChanged(width);
  Setting::sharedInstance()->setStrokeWidthInUsed(width);
}

void Toolbar::onColorMenuClicked(ToolbarButton* sender) {
  if (!colorButton_->isEnabled()) return;
  EditAnalytics::event(EditAnalytics::kEditorPrefix, QStringLiteral("color"));
  setSelectedToolbarButton(sender);
  // The type does not change; the call puts the width and colour buttons back to the tool's own
  // rule, which a focused item may have overridden.
  setSelectedGraphType(selectedGraphType_);
  strokeColorView_->updateColorViewState();
}

// Reads the colour from the colour view, where switchStrokeColorFromWell() reads it from the well;
// in both, only a valid colour reaches the delegate.
void Toolbar::switchStrokeColor() {
  const QColor color = strokeColorView_->selectedColor();
  if (color.isValid()) {
    if (ToolbarDelegate* d = delegate_.get()) d->onColorChanged(color);
  }
  colorButton_->setColor(color);
  Setting::sharedInstance()->setColorInUsed(color);
}

void Toolbar::showColorPanel() { colorButton_->colorWell()->performClick(view_); }

void Toolbar::switchStrokeColorFromWell() {
  const QColor color = colorButton_->colorWell()->color();
  colorButton_->setNeedsDisplay();
  if (color.isValid()) {
    if (ToolbarDelegate* d = delegate_.get()) d->onColorChanged(color);
  }
  colorButton_->setColor(color);
  Setting::sharedInstance()->setColorInUsed(color);
  setSelectedGraphType(selectedGraphType_);
}

// --- stickers ------------------------------------------------------------------------------------------------

void Toolbar::switchStickerImage(const platform::Image& image) {
  // The image goes first, so the delegate has been given it when the change to the sticker tool is
  // reported.
  if (ToolbarDelegate* d = delegate_.get()) d->onStickerImageSelected(image);
  setSelectedGraphType(GraphTypeSticker);
  if (ToolbarDelegate* d = delegate_.get()) d->onGraphTypeChanged(GraphTypeSticker);
}

void Toolbar::showSticker() {
  if (ToolbarDelegate* d = delegate_.get()) d->showStickerInCenter();
}

// --- crop ---------------------------------------------------------------------------------------------------------

void Toolbar::setSelectedToolbarButton(ToolbarButton* button) {
  // Choosing any other button, or null, cancels a crop. The delegate gets this call also when no
  // crop is running, so it must accept that.
  if (button != cutButton_) {
    if (ToolbarDelegate* d = delegate_.get()) d->onCancelCut();
  }
  // Stored after the call: if a cut end is announced during it, handelCutEnd() clears this field,
  // and the new choice still wins.
  selectedToolbarButton_ = button;
}

// Starts a crop, or cancels it when the crop button is the recorded one. Cancelling does not touch
// the button's look or the tool here; both are restored in handelCutEnd(), once CutEndNotification
// arrives.
void Toolbar::onCutClicked(ToolbarButton* sender) {
  EditAnalytics::event(EditAnalytics::kEditorPrefix, QStringLiteral("clip"));
  if (sender == selectedToolbarButton_.data()) {
    setSelectedToolbarButton(nullptr);
    if (ToolbarDelegate* d = delegate_.get()) d->onCancelCut();
    return;
  }
  setSelectedToolbarButton(sender);
  sender->setIsSelected(true);
  // Must be saved before the next line sets GraphTypeNone, or handelCutEnd() would have no tool to
  // restore.
  prevGraphType_ = selectedGraphType_;
  setSelectedGraphType(GraphTypeNone);
  if (ToolbarDelegate* d = delegate_.get()) d->onBeginCut();
}

void Toolbar::handelCutEnd() {
  if (!view_) return;
  // Clearing the record makes the next click on the crop button start a crop instead of cancelling
  // one.
  setSelectedToolbarButton(nullptr);
  setSelectedGraphType(prevGraphType_);
  cutButton_->setIsSelected(false);
}

// --- the focused item --------------------------------------------------------------------------------------------

void Toolbar::handleChangeFocusItem(const platform::Notification& notification) {
  if (!view_) return;
  const QVariantMap info = notification.object.toMap();
  // Without a focused item, which a missing "exist" also means, the tool's own rule decides again.
  if (!info.value(QStringLiteral("exist")).toBool()) {
    updateColorAndStrokeWidthState();
    return;
  }
  // For a focused item its own values decide: a missing width or colour disables that button
  // whatever the tool. setValue() moves the slider without a report, so the item's width is not
  // sent back as a new choice.
  const QVariant width = info.value(QStringLiteral("strokeWidth"));
  if (width.isValid() && width.canConvert<double>()) {
    strokeWidthButton_->setEnabled(true);
    strokeWidthButton_->setStrokeWidth(width.toFloat());
    strokeWidthView_->setValue(width.toFloat());
  } else {
    strokeWidthButton_->setEnabled(false);
  }
  const QVariant color = info.value(QStringLiteral("strokeColor"));
  if (color.isValid() && color.value<QColor>().isValid()) {
    colorButton_->setEnabled(true);
    colorButton_->setColor(color.value<QColor>());
  } else {
    colorButton_->setEnabled(false);
  }
}

// --- outside clicks and the pointer -------------------------------------------------------------------------------

void Toolbar::handleMouseDownEvent(const platform::Event& event) {
  platform::View* content = contentView();
  if (!content) return;
  // Clicks in other windows hit nothing of ours and lie outside every pop-out.
  const bool ours = event.window() && event.window() == view_->window();
  platform::View* root = ours ? event.window()->contentView() : nullptr;
  platform::View* hit = root ? root->hitTest(event.locationInWindow()) : nullptr;
  const QPointF p = content->convertPoint(event.locationInWindow(), nullptr);
  // Both the point and the pop-outs' frames are in the superview's coordinates; a click in another
  // window counts as outside whatever its numbers are.
  auto outside = [&](const platform::View* v) { return !ours || !platform::pointInRect(p, v->frame()); };

  // A click on a sticker has been handled by now; the bar stays for its own strip.
  if (stikcerSideBar_ && stikcerSideBar_->isStickerShow() && hit != stickerButton_ &&
      !(ours && stikcerSideBar_->isMouseInTitle(event.locationInWindow())))
    stikcerSideBar_->hideStickerSideBar();

  for (const auto& [box, strip] : {std::pair{rectBoxController_.get(), rectTypeButton_},
                                   std::pair{penBoxController_.get(), penButton_},
                                   std::pair{blurBoxController_.get(), pixelButton_},
                                   std::pair{tagBoxController_.get(), tagButton_}}) {
    // The strip button toggles its own box through updateBoxState(); closing the box here as well
    // would work against that toggle.
    if (!box || !box->isBoxShown() || hit == strip) continue;
    // Only the box's buttons keep it open; a click in the gaps between them closes it.
    bool onButton = false;
    for (ToolBoxGraphButton* b : box->buttons()) onButton = onButton || hit == b;
    if (!onButton) box->closeBoxView();
  }
  // Here the whole frame counts as inside, so pressing the slider does not close the panel; its
  // own button is left out because it toggles the panel.
  if (strokeWidthView_->isShow() && hit != strokeWidthButton_ && outside(strokeWidthView_))
    strokeWidthView_->hideStrokeWidthView();
  if (strokeColorView_->isShown() && hit != colorButton_ && outside(strokeColorView_)) strokeColorView_->hideColorView();
}

void Toolbar::handleMouseMoved(const platform::Event& event) {
  platform::View* content = contentView();
  if (!content || event.window() != view_->window()) return;
  const QPointF p = content->convertPoint(event.locationInWindow(), nullptr);
  // Worked out afresh from the frames at each move, so the flag falls back to false at the first
  // move after the pointer has left a pop-out or the pop-out has closed.
  bool inFront = false;
  for (ToolBoxController* box : boxes())
    if (box && box->isBoxShown() && box->view() && platform::pointInRect(p, box->view()->frame())) inFront = true;
  if (strokeWidthView_->isShow() && platform::pointInRect(p, strokeWidthView_->frame())) inFront = true;
  if (stikcerSideBar_ && stikcerSideBar_->isStickerShow() && platform::pointInRect(p, stikcerSideBar_->frame()))
    inFront = true;
  Cursor::sharedInstance()->setInForegroundView(inFront);
}

// --- feedback ----------------------------------------------------------------------------------------------------------

void Toolbar::onResponseButtonClick() {
  EditAnalytics::event(EditAnalytics::kEditorPrefix, QStringLiteral("response"));
  // The support site is the one services.json names; without it there is nowhere to go.
  const QString base = platform::services::value(QStringLiteral("support"), QStringLiteral("baseUrl")).toString();
  const QUrl url(base.isEmpty() ? QString() : base + QStringLiteral("/products/2196"));
  // An empty base gives an empty URL, and a base without a scheme parses as a relative one; both
  // end here.
  if (!url.isValid() || url.isEmpty() || url.scheme().isEmpty()) {
    qInfo("tool strip: no support site configured; the feedback page is not opened");
    return;
  }
  QDesktopServices::openUrl(url);
}

// The edit window's title bar: its items, the zoom and undo actions they trigger, the rules
// that grey it, and the captures started from it with the window hidden.
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>

#include "capture/CaptureManager.h"
#include "editor/canvas/EditView.h"
#include "editor/canvas/EditablePanel.h"
#include "editwindow/EditScrollView.h"
#include "editwindow/EditWindowChrome.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/EditWindowEnds.h"
#include "editwindow/titlebar/CaptureButton.h"
#include "editwindow/titlebar/ScaleSlider.h"
#include "editwindow/titlebar/TitlebarImages.h"
#include "editwindow/toolstrip/Toolbar.h"
#include "editwindow/toolstrip/ToolbarButton.h"
#include "editwindow/widgets/EditAnalytics.h"
#include "platform/foundation/UndoManager.h"

// The controls are built first and then laid out by walking the default identifier list, with
// toolbarItemForIdentifier wrapping each one in an item. User actions run from a control's signal
// to a controller method: zooming ends in setScaleFactor, which moves the scroll view and the
// slider together, while undo and redo go to the canvas panel. The enabling methods work the other
// way, pushing the caller's flag and the undo manager's state into controls that must already
// exist. The capture functions bring a hidden window back when a capture cannot start or its
// manager is destroyed.
const char* const EditWindowController::kUndoItemIdentifier = "title_bar_item_undo_id";
const char* const EditWindowController::kScaleItemIdentifier = "title_bar_item_scale_id";
const char* const EditWindowController::kCaptureItemIdentifier = "title_bar_item_capture_id";
const char* const EditWindowController::kQrCodeItemIdentifier = "title_bar_item_qrcode_id";
const char* const EditWindowController::kShareItemIdentifier = "title_bar_item_share_id";
const char* const EditWindowController::kSaveItemIdentifier = "title_bar_item_save_id";
const char* const EditWindowController::kClipboardItemIdentifier = "title_bar_item_clipboard_id";
const char* const EditWindowController::kSizeItemIdentifier = "title_bar_item_size_id";
const char* const EditWindowController::kFlexibleSpaceItemIdentifier = "flexible_space_item";
const char* const EditWindowController::kSpaceItemIdentifier = "space_item";

namespace {

constexpr int kSpaceWidth = 8;

void titlebarEvent(const char* word) { EditAnalytics::event(EditAnalytics::kTitlebarPrefix, QString::fromLatin1(word)); }

// Returned without a parent: the caller or a layout has to take it over. It takes no focus, so a
// click leaves the keyboard where it was.
QPushButton* textButton(const QString& title, const QSize& size) {
  auto* b = new QPushButton(title);
  b->setFixedSize(size);
  b->setFocusPolicy(Qt::NoFocus);
  QFont font;
  font.setPixelSize(12);
  b->setFont(font);
  return b;
}

QPushButton* iconButton(const QString& image, const QSize& size) {
  QPushButton* b = textButton(QString(), size);
  b->setIcon(TitlebarImages::icon(image));
  // The icon is drawn at the image's own size; the style's default icon size could shrink it.
  b->setIconSize(TitlebarImages::named(image).size().toSize());
  return b;
}

// Acts on the left press, not on the release.
class PressButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  // The base handler is skipped for the left button, so it never starts a press of its own and
  // clicked is emitted once, from here.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QPushButton::mousePressEvent(event);
    event->accept();
    if (isEnabled()) emit clicked();
  }
  // The base class would ignore a release that has no press of its own and let it travel on to the
  // parent widget.
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// Changes the picture only. Callers set the enabled state beside it, so that look and behaviour
// change together.
void setImage(QPushButton* button, bool enabled, const char* normal, const char* disabled) {
  button->setIcon(TitlebarImages::icon(QString::fromLatin1(enabled ? normal : disabled)));
}

}  // namespace

// --- items ------------------------------------------------------------------------------------------------

QStringList EditWindowController::toolbarDefaultItemIdentifiers() {
  const QString flex = kFlexibleSpaceItemIdentifier, space = kSpaceItemIdentifier;
  // The two flexible spaces share the spare width equally and hold the capture and QR code buttons
  // between the left and right groups. The three fixed spaces in a row add 3 × 8 = 24 pixels.
  return {kUndoItemIdentifier, kScaleItemIdentifier, flex, space, space, space, kCaptureItemIdentifier,
          kQrCodeItemIdentifier, space, flex, kShareItemIdentifier, kSaveItemIdentifier, kClipboardItemIdentifier};
}

QStringList EditWindowController::toolbarAllowedItemIdentifiers() {
  return {kFlexibleSpaceItemIdentifier, kSpaceItemIdentifier, kSizeItemIdentifier,  kScaleItemIdentifier,
          kShareItemIdentifier,         kUndoItemIdentifier,  kSaveItemIdentifier,  kClipboardItemIdentifier,
          kCaptureItemIdentifier,       kQrCodeItemIdentifier};
}

void EditWindowController::makeTitlebar() {
  captureButton_ = new CaptureButton(QRect(0, 0, 114, 24));

  qrCodeButton_ = iconButton(QStringLiteral("popmenu_qrcode_normal"), QSize(24, 24));
  connect(qrCodeButton_, &QPushButton::clicked, this, [this] { handleShareToQRCodeWithTitlebarButton(); });

  scaleSlider_ = new ScaleSlider(QRect(0, 0, 100, 32));
  // The value can also change from code, as when setScaleFactor moves the slider. Only a change
  // made while the handle is held counts as a drag and zooms.
  connect(scaleSlider_->slider(), &QSlider::valueChanged, this, [this] {
    if (scaleSlider_->slider()->isSliderDown()) onScale();
  });
  // Track clicks and keyboard steps do not hold the handle down, so the handler above passes them
  // over. Slider moves are left out here because a drag already zooms through valueChanged.
  connect(scaleSlider_->slider(), &QSlider::actionTriggered, this, [this](int action) {
    // Page steps from a click on the track land after this signal.
    if (action != QAbstractSlider::SliderMove) QMetaObject::invokeMethod(this, [this] { onScale(); }, Qt::QueuedConnection);
  });
  connect(scaleSlider_->minButton(), &QPushButton::clicked, this, [this] { zoomIn(); });
  connect(scaleSlider_->maxButton(), &QPushButton::clicked, this, [this] { zoomOut(); });

  saveButton_ = textButton(QStringLiteral("保存"), QSize(40, 24));
  connect(saveButton_, &QPushButton::clicked, this, [this] { saveAndRecord(); });

  clipboardButton_ = textButton(QStringLiteral("复制到剪贴板"), QSize(110, 24));
  clipboardButton_->setIcon(TitlebarImages::icon(QStringLiteral("copy_to_pasteboard")));
  clipboardButton_->setIconSize(QSize(15, 15));
  connect(clipboardButton_, &QPushButton::clicked, this, [this] { saveToClipboard(); });

  shareButton_ = new PressButton;
  shareButton_->setFixedSize(40, 24);
  shareButton_->setFocusPolicy(Qt::NoFocus);
  shareButton_->setIcon(TitlebarImages::icon(QStringLiteral("share_template")));
  shareButton_->setIconSize(QSize(20, 20));
  // PressButton emits clicked on the press, so onShare runs while the mouse button is still down.
  connect(shareButton_, &QPushButton::clicked, this, [this] { onShare(shareButton_); });

  // Undo and redo form a single title bar item. The container has no layout, so the buttons are
  // placed by hand: two widths of 27 fill its 54.
  undoView_ = new QWidget;
  undoView_->setFixedSize(54, 24);
  undoButton_ = iconButton(QStringLiteral("undo_disable"), QSize(27, 24));
  undoButton_->setParent(undoView_);
  undoButton_->move(0, 0);
  undoButton_->setEnabled(false);
  redoButton_ = iconButton(QStringLiteral("redo_disable"), QSize(27, 24));
  redoButton_->setParent(undoView_);
  redoButton_->move(27, 0);
  redoButton_->setEnabled(false);
  connect(undoButton_, &QPushButton::clicked, this, [this] { undo(); });
  connect(redoButton_, &QPushButton::clicked, this, [this] { redo(); });

  titlebarItems_ = new QWidget;
  titlebarItems_->setObjectName(QStringLiteral("kavroTitlebarItems"));
  auto* row = new QHBoxLayout(titlebarItems_);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(8);
  // Has to follow the creation of the controls, because an identifier whose control is null gets
  // no item. Adding an item to the row also makes titlebarItems_ its parent.
  for (const QString& id : toolbarDefaultItemIdentifiers()) {
    if (id == kFlexibleSpaceItemIdentifier)
      row->addStretch(1);
    else if (id == kSpaceItemIdentifier)
      row->addSpacing(kSpaceWidth);
    else if (CaptureToolbarItem* item = toolbarItemForIdentifier(id))
      row->addWidget(item);
  }
}

CaptureToolbarItem* EditWindowController::toolbarItemForIdentifier(const QString& id) {
  struct Entry {
    const char* identifier;
    QWidget* control;
    const char* toolTip;
  };
  // Filled on each call, since the rows copy the control pointers as they are now; a static table
  // would keep those of the first call.
  const Entry entries[] = {
      {kCaptureItemIdentifier, captureButton_, "截图"},
      {kQrCodeItemIdentifier, qrCodeButton_, "二维码分享"},
      {kScaleItemIdentifier, scaleSlider_, "视图百分比"},
      {kSaveItemIdentifier, saveButton_, "保存当前图片"},
      {kClipboardItemIdentifier, clipboardButton_, "复制当前图片到剪贴板，可使用Ctrl+V在其他窗口粘贴"},
      {kShareItemIdentifier, shareButton_, "分享当前图片"},
      {kUndoItemIdentifier, undoView_, "撤销-重做"},
  };
  for (const Entry& e : entries)
    if (id == QLatin1String(e.identifier) && e.control) {
      // A control lives in one item at a time: the newest.
      if (auto* old = qobject_cast<CaptureToolbarItem*>(e.control->parentWidget())) old->hide();
      // Tool tips hold Chinese text and are decoded as UTF-8; the identifiers are plain ASCII, so
      // a Latin-1 comparison is enough for them.
      return new CaptureToolbarItem(id, e.control, QString::fromUtf8(e.toolTip));
    }
  // Reached for an identifier without a row or with a null control. makeTitlebar then adds nothing
  // for it.
  return nullptr;
}

// --- undo and redo -------------------------------------------------------------------------------------------

void EditWindowController::undo() {
  titlebarEvent("undo");
  editView_->panel()->undo();
}

void EditWindowController::redo() {
  titlebarEvent("redo");
  editView_->panel()->redo();
}

void EditWindowController::setUndoButtonEnable(bool enable) {
  setImage(undoButton_, enable, "undo", "undo_disable");
  undoButton_->setEnabled(enable);
}

void EditWindowController::setRedoButtonEnable(bool enable) {
  setImage(redoButton_, enable, "redo", "redo_disable");
  redoButton_->setEnabled(enable);
}

void EditWindowController::setClipboardButtonImage(bool enable) {
  setImage(clipboardButton_, enable, "copy_to_pasteboard", "copy_to_pasteboard_disable");
  clipboardButton_->setEnabled(enable);
}

void EditWindowController::setQrCodeButtonImage(bool enable) {
  setImage(qrCodeButton_, enable, "popmenu_qrcode_normal", "popmenu_qrcode_disable");
  qrCodeButton_->setEnabled(enable);
}

void EditWindowController::setScaleEnable(bool enable) {
  scaleSlider_->setEnable(enable);
  EditablePanel* panel = editView_->panel();
  // Undo is switched on whatever the flag says, which governs the slider alone. This comes before
  // the manager is read, so the buttons show its state after the switch; without a manager both
  // are grey.
  panel->setUndoManagerEnable(true);
  platform::UndoManager* manager = panel->undoManager();
  setUndoButtonEnable(manager && manager->canUndo());
  setRedoButtonEnable(manager && manager->canRedo());
}

// With e true and a manager that can undo but not redo, undo lights up and redo stays grey. With e
// false both are grey whatever the history holds.
void EditWindowController::setTitlebarEnable(bool e) {
  scaleSlider_->setEnable(e);
  // Undo and redo look as they act: greyed with the title bar, else from the canvas.
  platform::UndoManager* manager = editView_->panel()->undoManager();
  setUndoButtonEnable(e && manager && manager->canUndo());
  setRedoButtonEnable(e && manager && manager->canRedo());
  // These three change only their enabled flag. The clipboard and QR code buttons also swap
  // pictures, so they go through their own setters.
  shareButton_->setEnabled(e);
  saveButton_->setEnabled(e);
  captureButton_->setEnabled(e);
  setClipboardButtonImage(e);
  setQrCodeButtonImage(e);
}

// --- zoom ---------------------------------------------------------------------------------------------------

void EditWindowController::onScale() {
  titlebarEvent("scalebar");
  // Takes the factor from ScaleSlider, not the raw integer of the inner slider that sent the
  // signal.
  setScaleFactor(scaleSlider_->value());
}

// Goes to the slider's smaller factor, and zoomOut to the larger one: the names run opposite to
// the usual sense of zooming in and out.
void EditWindowController::zoomIn() {
  titlebarEvent("scalebar");
  setScaleFactor(scaleSlider_->smallerFactor());
}

void EditWindowController::zoomOut() {
  titlebarEvent("scalebar");
  setScaleFactor(scaleSlider_->largerFactor());
}

// The step variants follow the same direction as zoomIn and zoomOut but record no title bar event.
void EditWindowController::zoomInStep() { setScaleFactor(scaleSlider_->smallerStepFactor()); }

void EditWindowController::zoomOutStep() { setScaleFactor(scaleSlider_->largerStepFactor()); }

// Both sides must be set together: scaleFactor reads the scroll view, while onScale and the zoom
// steps ask the slider.
void EditWindowController::setScaleFactor(double factor) {
  scrollView_->setFactor(factor);
  scaleSlider_->setValue(factor);
  scaleSlider_->updateUI();
}

double EditWindowController::scaleFactor() const { return scrollView_->factor(); }

void EditWindowController::scaleToFit() { setScaleFactor(scrollView_->fitFactor()); }

// --- captures with the window hidden --------------------------------------------------------------------------

void EditWindowController::showHiddenEditor() {
  // Callbacks can get here after the controller is gone, so its existence is checked first and
  // nothing happens without one.
  if (exist()) sharedInstance()->showWindowAgain();
}

void EditWindowController::showWindowAgain() {
  // A window already visible is left alone, so repeated calls do not pull it to the front again.
  if (!window_ || window_->isVisible()) return;
  window_->makeKeyAndOrderFront();
  window_->orderFrontRegardless();
}

void EditWindowController::captureFromHiddenEditor(unsigned captureType) {
  CaptureManager* manager = CaptureManager::sharedInstance();
  if (!manager->captureWithType(captureType)) {
    showHiddenEditor();
    return;
  }
  // A picture comes back through the way in, which shows the window; any other end of the
  // capture leaves it hidden until the coordinator goes.
  QObject::connect(manager, &QObject::destroyed, [] { showHiddenEditor(); });
}

void EditWindowController::recordFromHiddenEditor() {
  EditWindowEnds* ends = EditWindowEnds::current();
  // With no current ends object, or when recording does not start, the window returns at once.
  // After a successful start it is not shown from here.
  if (!ends || !ends->startRecord()) showHiddenEditor();
}

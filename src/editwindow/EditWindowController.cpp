#include "editwindow/EditWindowController.h"

#include "editwindow/ImageFileOpener.h"

#include <QFileDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QSettings>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <mutex>

#include <QtGui/qguiapplication_platform.h>
#include <QWindow>
#include <xcb/xcb.h>

#include "Base/Util/ImageCapture.h"
#include "Base/Util/StringCapture.h"
#include "editor/canvas/EditView.h"
#include "editor/canvas/EditablePanel.h"
#include "editor/items/ItemKinds.h"
#include "editwindow/widgets/EditAnalytics.h"
#include "editwindow/EditScrollView.h"
#include "editwindow/EditWindowChrome.h"
#include "editwindow/EditWindowEnds.h"
#include "editwindow/SavePanelAccessoryView.h"
#include "editwindow/titlebar/ScaleSlider.h"
#include "editwindow/toolstrip/Toolbar.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/UndoManager.h"
#include "platform/graphics/Drawing.h"
#include "platform/ui/Application.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Screen.h"
#include "settings/PreferencesWindowController.h"
#include "settings/Setting.h"
#include "share/Reachability.h"
#include "share/ShareWaitingWindowController.h"
#include "stickers/SPManager.h"
#include "stickers/StickerSideBarView.h"

using platform::Autoresizing::HeightSizable;
using platform::Autoresizing::MaxYMargin;
using platform::Autoresizing::MinXMargin;
using platform::Autoresizing::MinYMargin;
using platform::Autoresizing::WidthSizable;

const char* const EditWindowController::kSavePathKey = "PATH";
const char* const EditWindowController::kSaveTypeKey = "TYPE";
const char* const EditWindowController::kSaveImageKey = "IMAGE";

static void initEditWindowResources() { Q_INIT_RESOURCE(editwindow); }

using editwindow_detail::MenuBarHost;
using editwindow_detail::TitlebarPlace;

namespace {

// Between the window's map and our first paint (long under load) the X server shows a window
// without a background as black, or as bands of whatever was there; with one it fills the
// window with that colour at once.
void fillBeforeFirstPaint(QWidget* window, const QColor& color) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c || window->testAttribute(Qt::WA_TranslucentBackground)) return;
  const uint32_t pixel = color.rgb() & 0xffffffu;
  xcb_change_window_attributes(c, xcb_window_t(window->winId()), XCB_CW_BACK_PIXEL, &pixel);
}

}  // namespace

namespace {

// The sticker store is worth opening when its server's host can be reached. Without a
// configured server it opens empty, which says more than a lost-network toast would. When it
// cannot be reached, the bar shows this window's lost-network toast.
void installStickerStoreReachability() {
  StickerSideBarView::setNetworkLostAlert([](QWidget* window, const QString& text) {
    AlertWindowController::popUpInWindow(window, text, 2, false, AlertImageTypeNetwork);
  });
  StickerSideBarView::setNetworkReachabilityCheck([] {
    const QString host = QUrl(SPManager::sharedInstance()->serverURL()).host();
    if (host.isEmpty()) return true;
    const std::unique_ptr<Reachability> reachability = Reachability::reachabilityWithHostName(host);
    return reachability && reachability->currentReachabilityStatus() != NotReachable;
  });
}

std::mutex g_instanceMutex;
EditWindowController* g_instance = nullptr;

constexpr double kBlankWidth = 720;
constexpr double kBlankHeight = 460;
constexpr unsigned kToastSeconds = 2;
// Around the picture.
const QColor kPictureBackground = QColor::fromRgbF(0.667f, 0.667f, 0.667f);

QString displayName() { return platform::appinfo::localizedDisplayName(); }

void toast(QWidget* window, const QString& text, bool success) {
  AlertWindowController::popUpInWindow(window, text, kToastSeconds, success, AlertImageTypeResult);
}

// The folder the user's file dialogs showed last. The dialog keeps it in Qt's own settings
// but does not bring it back by itself after a restart.
QString rememberedDialogFolder() {
  QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
  const QUrl url = settings.value(QStringLiteral("FileDialog/lastVisited")).toUrl();
  const QString folder = url.isLocalFile() ? url.toLocalFile() : QString();
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

// "photo.png" gives "photo"; a path gives its last component's name.
QString nameWithoutPathExtension(const QString& title) {
  const QString last = title.section('/', -1);
  const qsizetype dot = last.lastIndexOf('.');
  return dot > 0 ? last.left(dot) : last;
}

}  // namespace

// --- singleton ---------------------------------------------------------------------------------

EditWindowController* EditWindowController::sharedInstance() {
  std::lock_guard lock(g_instanceMutex);
  if (!g_instance) g_instance = new EditWindowController;
  return g_instance;
}

bool EditWindowController::exist() {
  std::lock_guard lock(g_instanceMutex);
  return g_instance != nullptr;
}

void EditWindowController::releaseSharedInstance() {
  EditWindowController* old = nullptr;
  {
    std::lock_guard lock(g_instanceMutex);
    std::swap(old, g_instance);
  }
  if (old) old->deleteLater();
}

void EditWindowController::hideWindowWithAnimate(bool animate) {
  EditWindowController* controller = nullptr;
  {
    std::lock_guard lock(g_instanceMutex);
    controller = g_instance;
  }
  if (!controller || !controller->window_) return;
  if (animate)
    controller->window_->performMiniaturize();
  else
    controller->window_->orderOut();
}

void EditWindowController::resetSharedInstanceForTesting() {
  EditWindowController* old = nullptr;
  {
    std::lock_guard lock(g_instanceMutex);
    std::swap(old, g_instance);
  }
  delete old;
}

// --- creation ----------------------------------------------------------------------------------

EditWindowController::EditWindowController() {
  initEditWindowResources();
  registerItemKinds();
  installStickerStoreReachability();
  window_ = new platform::Window(QRectF(0, 0, kMinContentWidth, kMinContentHeight));
  window_->setTitle(displayName());
  window_->setAcceptsMouseMovedEvents(true);
  window_->setDelegate(this);
  window_->setWindowIcon(QIcon(QStringLiteral(":/editwindow/titblebar_icon.svg")));
  platform::View* root = window_->contentView();
  const QSizeF rootSize = root->frame().size();

  // The rows above the picture area: the main menu on top, the title bar under it.
  double top = rootSize.height();
  if (QMenuBar* bar = platform::Application::makeMainMenu(nullptr)) {
    const double h = std::max(1, bar->sizeHint().height());
    top -= h;
    menuBarView_ = new MenuBarHost(QRectF(0, top, rootSize.width(), h), bar);
    menuBarView_->setAutoresizingMask(WidthSizable | MinYMargin);
    root->addSubview(menuBarView_);
  }
  top -= kTitlebarHeight;
  titlebarView_ = new TitlebarPlace(QRectF(0, top, rootSize.width(), kTitlebarHeight));
  titlebarView_->setAutoresizingMask(WidthSizable | MinYMargin);
  root->addSubview(titlebarView_);
  sizeLabel_ = new SizeLabel(
      QRectF(120, kTitlebarHeight - kSizeLabelRowHeight + 1, rootSize.width() - 240, kSizeLabelRowHeight - 2));
  sizeLabel_->setAutoresizingMask(WidthSizable);
  titlebarView_->addSubview(sizeLabel_);
  makeTitlebar();
  static_cast<TitlebarPlace*>(titlebarView_)->setItemsView(titlebarItems_, kSizeLabelRowHeight);

  // The picture area: what the scroll view, the drop target and the tool strip share.
  contentArea_ = new platform::View(QRectF(0, 0, rootSize.width(), std::max(0.0, top)));
  contentArea_->setAutoresizingMask(WidthSizable | HeightSizable);
  root->addSubview(contentArea_);

  const unsigned pictureMask = WidthSizable | HeightSizable | MaxYMargin;
  scrollView_ = new EditScrollView(QRectF());
  scrollView_->setBackgroundColor(kPictureBackground);
  scrollView_->setAutoresizingMask(pictureMask);
  contentArea_->addSubview(scrollView_);

  dragView_ = new ImageDragView(QRectF());
  dragView_->setDelegate(this);
  dragView_->setAutoresizingMask(pictureMask);
  contentArea_->addSubview(dragView_);

  editView_ = new EditView(QRectF());
  editView_->panel()->setDelegate(this);

  toolbar_ = std::make_unique<Toolbar>();
  toolbarView_ = toolbar_->view();
  toolbarView_->setFrame(QRectF(-1000, -1000, kToolStripWidth, kMinContentHeight));
  toolbarView_->setAutoresizingMask(MinXMargin | HeightSizable);
  contentArea_->addSubview(toolbarView_);
  toolbar_->setDelegate(this);

  setMinContentSize();

  auto* center = platform::NotificationCenter::defaultCenter();
  for (const char* name : {platform::WindowDidBecomeKeyNotification, platform::WindowDidBecomeMainNotification,
                           platform::WindowDidResignKeyNotification, platform::WindowDidResignMainNotification})
    center->addObserver(this, name, [this](const platform::Notification& n) { activeChanged(n); });
  center->addObserver(this, platform::UndoManager::CheckpointNotification,
                      [this](const platform::Notification& n) { undoCheckpoint(n); });
}

EditWindowController::~EditWindowController() {
  ShareWaitingWindowController::closeAndRelase();
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  toolbar_.reset();
  // An open that never happened leaves the program where it was: in the tray.
  if (pendingOpen_) {
    platform::Scheduler::current().cancel(pendingOpen_);
    if (platform::Application::activationPolicy() == platform::ActivationPolicy::Prohibited)
      platform::Application::setActivationPolicy(platform::ActivationPolicy::Accessory);
  } else if (awaitingImage_ && !hasShown_) {
    platform::Application::setActivationPolicy(platform::ActivationPolicy::Accessory);
  }
  pendingOpen_ = 0;
  if (window_) {
    window_->setDelegate(static_cast<platform::WindowDelegate*>(nullptr));
    window_->hide();
    window_->deleteLater();
  }
  // The canvas view lives in the window; when it was never placed there, it is ours.
  if (editView_ && !editView_->parentWidget()) delete editView_;
}

double EditWindowController::chromeHeight() const {
  return kTitlebarHeight + (menuBarView_ ? menuBarView_->frame().height() : 0);
}

void EditWindowController::setMinContentSize() {
  if (window_) window_->setContentMinSize(QSizeF(kMinContentWidth, kMinContentHeight + chromeHeight()));
}

QMenuBar* EditWindowController::mainMenu() const {
  return menuBarView_ ? static_cast<MenuBarHost*>(menuBarView_)->bar() : nullptr;
}

QFileDialog* EditWindowController::savePanel() const { return savePanel_.data(); }

SavePanelAccessoryView* EditWindowController::savePanelAccessory() const { return savePanelAccessory_.data(); }

// --- the way in ----------------------------------------------------------------------------------

void EditWindowController::editImageWithSaveCheck(const platform::Image& image, const QString& imageName,
                                                  bool unsaved) {
  // A blank board takes the application's name: the name goes only with an image.
  QVariantMap arguments;
  if (image.hasRepresentation()) {
    arguments.insert(QStringLiteral("image"), QVariant::fromValue(image));
    if (!imageName.isNull()) arguments.insert(QStringLiteral("name"), imageName);
    if (unsaved) arguments.insert(QStringLiteral("unsaved"), true);
  }
  // Images that arrive while the delayed open waits replace its arguments: the newest shows.
  if (pendingOpen_) {
    pendingArguments_ = arguments;
    awaitingImage_ = false;
    readyWindowFor(image);
    return;
  }
  if (platform::Application::activationPolicy() == platform::ActivationPolicy::Accessory) {
    pendingArguments_ = arguments;
    startActivationDelay(kActivationDelay);
    readyWindowFor(image);
    return;
  }
  // The wait ran out while the image was read: it shows now.
  if (std::exchange(awaitingImage_, false)) readyWindowFor(image);
  // Replacing work that exists nowhere else would lose it: the user decides.
  if (unsavedWork_ || replaceQuestion_ || replaceAfterSave_) {
    askBeforeReplacing(arguments);
    return;
  }
  replaceBoard(arguments);
}

void EditWindowController::startActivationDelay(double delay) {
  platform::Application::setActivationPolicy(platform::ActivationPolicy::Prohibited);
  QPointer<EditWindowController> self(this);
  pendingOpen_ = platform::Scheduler::current().schedule(delay, [self] {
    if (!self) return;
    self->pendingOpen_ = 0;
    // The image still being read opens as soon as it comes.
    if (self->awaitingImage_) {
      platform::Application::setActivationPolicy(platform::ActivationPolicy::Regular);
      return;
    }
    const QVariantMap args = std::exchange(self->pendingArguments_, QVariantMap());
    self->activeAndOpenWithArguments(args);
  });
}

void EditWindowController::awaitImage(double waited) {
  if (pendingOpen_ || awaitingImage_ || hasShown_ ||
      platform::Application::activationPolicy() != platform::ActivationPolicy::Accessory)
    return;
  awaitingImage_ = true;
  startActivationDelay(std::max(0.0, kActivationDelay - waited));
}

void EditWindowController::readyWindowFor(const platform::Image& image) {
  // The wait readies the hidden window at the size the image will show it.
  if (!window_ || window_->isVisible()) return;
  window_->setContentSize(contentSizeFor(image.hasRepresentation() ? image : newImage()));
  window_->prepareBackingStore();
}

void EditWindowController::activeAndOpenWithArguments(const QVariantMap& arguments) {
  platform::Application::setActivationPolicy(platform::ActivationPolicy::Regular);
  replaceBoard(arguments);
}

void EditWindowController::replaceBoard(const QVariantMap& arguments) {
  platform::Application::activateIgnoringOtherApps(true);
  // An open preferences or about window stays in sight when the editor comes up.
  if (PreferencesWindowController::exist()) PreferencesWindowController::sharedInstance()->window()->raise();
  if (EditWindowEnds* ends = EditWindowEnds::current()) ends->orderAboutWindowFront();
  editImage(arguments.value(QStringLiteral("image")).value<platform::Image>(),
            arguments.value(QStringLiteral("name")).toString());
  unsavedWork_ = arguments.value(QStringLiteral("unsaved")).toBool();
  if (window_) window_->makeKeyWindow();
}

void EditWindowController::askBeforeReplacing(const QVariantMap& arguments) {
  // Images that arrive while the user decides replace the one waiting: the newest counts.
  replacementArguments_ = arguments;
  if (replaceQuestion_ || replaceAfterSave_) return;
  // The window may be hidden for a capture: the question belongs on it.
  showWindowAgain();
  auto* box = new QMessageBox(QMessageBox::Question, displayName(), QStringLiteral("要保存当前的截图吗？"),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, window_);
  box->setObjectName(QStringLiteral("kavroReplaceQuestion"));
  box->setInformativeText(QStringLiteral("新的图片将替换它；不保存的话，当前的截图和标注将会丢失。"));
  box->button(QMessageBox::Save)->setText(QStringLiteral("保存…"));
  box->button(QMessageBox::Discard)->setText(QStringLiteral("不保存"));
  box->button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
  box->setDefaultButton(QMessageBox::Save);
  box->setEscapeButton(QMessageBox::Cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  replaceQuestion_ = box;
  connect(box, &QMessageBox::finished, this, [this, box] {
    const QMessageBox::StandardButton button = box->standardButton(box->clickedButton());
    replaceQuestion_ = nullptr;
    replaceQuestionDidEnd(button);
  });
  box->open();
}

void EditWindowController::replaceQuestionDidEnd(int button) {
  if (button == QMessageBox::Discard) {
    replaceBoard(std::exchange(replacementArguments_, QVariantMap()));
  } else if (button == QMessageBox::Save) {
    // The image opens once the board is saved; a cancelled or failed save keeps the board.
    replaceAfterSave_ = true;
    save();
    if (!savePanel_) {
      replaceAfterSave_ = false;
      replacementArguments_.clear();
    }
  } else {
    replacementArguments_.clear();
  }
}

void EditWindowController::undoCheckpoint(const platform::Notification& notification) {
  platform::UndoManager* manager = editView_->panel()->undoManager();
  if (!manager || notification.object.value<QObject*>() != manager) return;
  // Only the canvas's history drives the buttons, and only while the title bar is live.
  if (!cutView_ && scaleSlider_->isEnable()) {
    setUndoButtonEnable(manager->canUndo());
    setRedoButtonEnable(manager->canRedo());
  }
  // Emptied (a new image) is no change; anything to undo or redo is drawing on the board.
  if (manager->canUndo() || manager->canRedo()) {
    unsavedWork_ = true;
    ++changeCount_;
  }
}

platform::Image EditWindowController::image() const {
  if (pendingOpen_) {
    const platform::Image pending = pendingArguments_.value(QStringLiteral("image")).value<platform::Image>();
    return pending.hasRepresentation() ? pending : newImage();
  }
  return editView_->bgImageView()->image();
}

void EditWindowController::editImage(const platform::Image& image, const QString& imageName) {
  clear();
  // A new picture ends the QR code of the old one.
  ShareWaitingWindowController::closeAndRelase();
  // An image without pixels has nothing to annotate: it opens as the blank board.
  const platform::Image shown = image.hasRepresentation() ? image : newImage();
  if (window_) window_->setTitle(imageName.isEmpty() ? displayName() : imageName);
  resetUI(shown);
}

void EditWindowController::clear() {
  toolbar_->reset();
  if (savePanel_) savePanel_->reject();
  onCancelCut();
}

platform::Image EditWindowController::newImage() {
  QImage board(int(kBlankWidth), int(kBlankHeight), QImage::Format_ARGB32_Premultiplied);
  board.fill(Qt::white);
  return platform::Image(board, QSizeF(kBlankWidth, kBlankHeight));
}

QSizeF EditWindowController::contentSizeFor(const platform::Image& image) const {
  const double tw = toolbarView_->frame().width();
  const platform::Screen screen = platform::Screen::mainScreen();
  const QSizeF maxSize = screen.isNull() ? QSizeF(0, 0) : screen.frame().size() * 0.75;
  const double minW = window_->contentMinSize().width() - tw;
  const double minH = kMinContentHeight;

  QSizeF doc = scrollView_->documentViewSize(image.size());
  if ((doc.width() > maxSize.width() || doc.height() > maxSize.height()) && maxSize.width() > 0 &&
      maxSize.height() > 0) {
    const double byWidth = doc.width() / maxSize.width();
    const double byHeight = doc.height() / maxSize.height();
    if (byWidth > byHeight)
      doc = QSizeF(maxSize.width(), doc.height() / byWidth);
    else
      doc = QSizeF(doc.width() / byHeight, maxSize.height());
  }
  const double W = std::ceil(std::max(minW, doc.width()));
  const double H = std::ceil(std::max(minH, doc.height()));
  return QSizeF(W + tw, H + chromeHeight());
}

void EditWindowController::resetUI(const platform::Image& image) {
  if (image.isNull() || !window_) return;
  const double tw = toolbarView_->frame().width();
  const QSizeF content = contentSizeFor(image);
  const double W = content.width() - tw, H = content.height() - chromeHeight();

  window_->setContentSize(content);
  fillBeforeFirstPaint(window_, kPictureBackground);
  hasShown_ = true;
  window_->makeKeyAndOrderFront();
  window_->orderFrontRegardless();
  window_->center();

  editView_->editImage(image);

  toolbarView_->setFrame(QRectF(W, 0, tw, std::max(kMinContentHeight, H)));
  scrollView_->setFrame(QRectF(0, 0, W, H));
  scrollView_->setEditView(editView_);
  dragView_->setFrame(QRectF(0, 0, W, H));
  toolbar_->layoutHiddenViews();

  const double factor = std::clamp(scrollView_->fitFactor(), scaleSlider_->minValue(), scaleSlider_->maxValue());
  setScaleEnable(true);
  setScaleFactor(factor);
  onSizeChanged(image.size());
  window_->makeFirstResponder(editView_->panel());
}

// --- size label ------------------------------------------------------------------------------------

bool EditWindowController::isWindowActive() const {
  return window_ && (window_->isMainWindow() || window_->isKeyWindow());
}

void EditWindowController::adjustSizeLabel(double width, double height) {
  const QString size = QStringLiteral("%1 × %2").arg(int(width)).arg(int(height));
  sizeLabel_->setContent(window_ ? window_->title() : QString(), size, isWindowActive());
}

void EditWindowController::onSizeChanged(const QSizeF& size) { adjustSizeLabel(size.width(), size.height()); }

QString EditWindowController::sizeLabelString() const {
  return sizeLabel_->title() + QLatin1Char('\n') + sizeLabel_->sizeText();
}

QColor EditWindowController::sizeLabelTitleColor() const { return sizeLabel_->titleColor(); }

void EditWindowController::activeChanged(const platform::Notification& notification) {
  if (!window_ || notification.object.value<QObject*>() != window_.data()) return;
  onSizeChanged(editView_->size());
  // A crop keeps the title bar greyed.
  if (notification.name == QLatin1String(platform::WindowDidBecomeKeyNotification)) {
    if (toolbar_->selectedToolbarButton() != toolbar_->cutButton()) setTitlebarEnable(true);
  } else if (notification.name == QLatin1String(platform::WindowDidResignKeyNotification)) {
    setTitlebarEnable(false);
  }
}

// --- the tool strip's requests -----------------------------------------------------------------------

void EditWindowController::onGraphTypeChanged(qint64 graphType) { editView_->panel()->setGraphType(graphType); }

void EditWindowController::onStickerImageSelected(const platform::Image& image) {
  editView_->panel()->setStickerImage(image);
}

void EditWindowController::showStickerInCenter() {
  const QRectF cut = editView_->cutRect();
  editView_->panel()->newStickerAtLocation(QPointF(cut.width() / 2, cut.height() / 2));
}

void EditWindowController::onColorChanged(const QColor& color) { editView_->panel()->setStrokeColor(color); }

void EditWindowController::onWeightChanged(float weight) { editView_->panel()->setStrokeWidth(weight); }

void EditWindowController::onGaussItemSelected() { editView_->panel()->resetGaussOriginalImage(); }

void EditWindowController::onPixelItemSelected() { editView_->panel()->resetPixelOriginalImage(); }

// --- ways in from the canvas and the drop target -------------------------------------------------------

void EditWindowController::onImageCopied(const platform::Image& image) { editImageWithSaveCheck(image, QString()); }

void EditWindowController::onImagePasteRefused(platform::imageio::ReadFailure failure,
                                               const platform::imageio::Refusal& refusal) {
  ImageFileOpener::showPasteError(failure, refusal, window_.data());
}

void EditWindowController::onImageDraggingEnd(const platform::Image& image, const QString& imageName) {
  editImageWithSaveCheck(image, imageName);
}

void EditWindowController::onStickerDraggingEnd(const platform::Image& image, const QPointF& location) {
  EditablePanel* panel = editView_->panel();
  panel->setStickerImage(image);
  panel->newStickerAtLocation(editView_->convertPoint(location, nullptr));
}

// --- window ----------------------------------------------------------------------------------------------

void EditWindowController::windowWillClose(platform::Window*) {
  ShareWaitingWindowController::closeAndRelase();
  platform::Application::setActivationPolicy(platform::ActivationPolicy::Accessory);
  {
    std::lock_guard lock(g_instanceMutex);
    if (g_instance != this) return;
  }
  releaseSharedInstance();
}

void EditWindowController::windowDidResize(platform::Window*) {
  // Keeps the zoom and centres the picture again. The real factor, not the control's: a fit
  // below the control's range would otherwise jump and move the crop off its image area.
  if (scrollView_->editView()) scrollView_->setFactor(scrollView_->factor());
  cutViewFitWindowResize();
}

void EditWindowController::windowDidEnterFullScreen(platform::Window* window) { windowDidResize(window); }

// --- saving and copying ------------------------------------------------------------------------------------

void EditWindowController::saveAndRecord() {
  EditAnalytics::event(EditAnalytics::kTitlebarPrefix, QStringLiteral("save"));
  save();
}

void EditWindowController::save() {
  if (!window_) return;
  if (savePanel_) {
    savePanel_->raise();
    savePanel_->activateWindow();
    return;
  }
  const QString title = window_->title();
  const QString name = title != displayName() ? nameWithoutPathExtension(title) : StringCapture::fileNameGenerator();

  auto* accessory = new SavePanelAccessoryView(QRectF(0, 0, 400, 40));
  auto* panel = new platform::SaveDialog(window_);
  panel->setObjectName(QStringLiteral("kavroSavePanel"));
  accessory->setSavePanel(panel);
  // A stored type the format menu does not offer saves as JPEG, which the menu then shows.
  // The stored format, which only the preferences write (captures to a file use it too).
  const unsigned type = Setting::sharedInstance()->saveImageType();
  accessory->setFileType(accessory->offersFileType(type) ? type : unsigned(platform::BitmapFileType::JPEG));
  panel->setAccessory(accessory, accessory->fileTypePopupButton());
  if (!Setting::sharedInstance()->hasSavedFile())
    panel->openIn(Setting::sharedInstance()->savePath());
  else if (const QString folder = rememberedDialogFolder(); !folder.isEmpty())
    panel->setDirectory(folder);
  panel->setProposedName(name);
  savePanel_ = panel;
  savePanelAccessory_ = accessory;
  connect(panel, &QDialog::finished, this, [this](int result) { savePanelDidEnd(result); });
  panel->setWindowModality(Qt::WindowModal);
  panel->open();
}

void EditWindowController::savePanelDidEnd(int result) {
  QPointer<QFileDialog> panel = savePanel_;
  if (!panel) return;
  if (result == QDialog::Accepted) {
    Setting::sharedInstance()->setHasSavedFile(true);
    const QStringList files = panel->selectedFiles();
    if (!files.isEmpty() && !files.first().isEmpty()) {
      // The folder of the file, also when its path was typed, is where the next dialog opens.
      panel->setDirectory(QFileInfo(files.first()).absolutePath());
      QVariantMap dics;
      dics.insert(kSavePathKey, files.first());
      dics.insert(kSaveTypeKey, savePanelAccessory_ ? savePanelAccessory_->fileType()
                                                    : unsigned(platform::BitmapFileType::JPEG));
      dics.insert(kSaveImageKey, QVariant::fromValue(editView_->generateCutEditImage()));
      saveImageWithDics(dics);
    }
  }
  savePanel_ = nullptr;
  savePanelAccessory_ = nullptr;
  panel->close();
  panel->deleteLater();
  // A cancelled dialog keeps the board now; a save decides when its file is complete.
  openReplacementAfterSave();
}

void EditWindowController::saveImageWithDics(const QVariantMap& dics) {
  const QString path = dics.value(kSavePathKey).toString();
  const unsigned type = dics.value(kSaveTypeKey).toUInt();
  const platform::Image image = dics.value(kSaveImageKey).value<platform::Image>();
  // The file is written on a worker; drawing meanwhile is work the file does not hold.
  const quint64 changesAtSave = changeCount_;
  ++savesInFlight_;
  QPointer<EditWindowController> self(this);
  ImageCapture::saveToFileInBackground(image, path, type, [self, path, type, changesAtSave](bool saved, const QString& error) {
    if (!self) return;
    --self->savesInFlight_;
    self->saveDidEnd(saved, error, StringCapture::appendPathExtension(path, type), changesAtSave);
  });
}

void EditWindowController::saveDidEnd(bool saved, const QString& error, const QString& fullPath, quint64 changesAtSave) {
  if (!saved) {
    toast(window_, ImageCapture::failureText(error), false);
  } else {
    const QString fileName = QFileInfo(fullPath).fileName();
    const QString folderName = QFileInfo(fullPath).dir().dirName();
    if (!fullPath.isEmpty()) toast(window_, QStringLiteral("保存文件到%1").arg(folderName), true);
    if (window_) window_->setTitle(fileName);
    onSizeChanged(editView_->size());
    if (changeCount_ == changesAtSave) unsavedWork_ = false;
  }
  openReplacementAfterSave();
}

void EditWindowController::openReplacementAfterSave() {
  // The save the replace question asked for: the waiting image opens once the board is safe.
  if (savesInFlight_ > 0 || !std::exchange(replaceAfterSave_, false)) return;
  const QVariantMap arguments = std::exchange(replacementArguments_, QVariantMap());
  if (!unsavedWork_) replaceBoard(arguments);
}

void EditWindowController::saveToClipboard() {
  EditAnalytics::event(EditAnalytics::kTitlebarPrefix, QStringLiteral("savetoclipboard"));
  if (ImageCapture::saveToClipboard(editView_->generateCutEditImage())) {
    unsavedWork_ = false;
    toast(window_, QStringLiteral("成功复制到剪贴板"), true);
  }
}

void EditWindowController::copyToClipboard() { saveToClipboard(); }

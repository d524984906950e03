#pragma once
// The edit window's controller: the one way in for an image to annotate, and the ways out
// (saving to a file, copying to the clipboard). A singleton that exists from its first use
// until its window closes; the next use builds a fresh window.
//
// The window, bottom to top: the zooming scroll view with the canvas, the drop target over it,
// the tool strip at the right edge and, while cropping, the crop overlay; above them the title
// bar (the size label over a row of items: undo and redo, zoom, the capture split button, QR
// code, share, save, copy), and the main menu when the shell has installed one. While the window is open the
// program runs as a regular application; closing it returns the program to the tray.
//
// Main thread only.
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <memory>

#include "editor/canvas/PanelDelegate.h"
#include "editwindow/ImageDragView.h"
#include "editwindow/SavePanelAccessoryView.h"
#include "editwindow/crop/CutView.h"
#include "editwindow/toolstrip/ToolbarDelegate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "share/ImageShareController.h"

class EditScrollView;
class EditView;
class QColor;
class QMenu;
class QMenuBar;
class Toolbar;
class CaptureButton;
class CaptureToolbarItem;
class QPushButton;
class ScaleSlider;
namespace platform {
class View;
}

class EditWindowController : public QObject,
                             public platform::WindowDelegate,
                             public PanelDelegate,
                             public ImageDragDelegate,
                             public ToolbarDelegate,
                             public ImageShareDelegate,
                             public CutViewDelegate {
  Q_OBJECT
 public:
  // Keys of the save hand-off.
  static const char* const kSavePathKey;   // "PATH"
  static const char* const kSaveTypeKey;   // "TYPE"
  static const char* const kSaveImageKey;  // "IMAGE"

  // The width of the tool strip at the right edge and the minimum content size.
  static constexpr double kToolStripWidth = 60;
  static constexpr double kMinContentWidth = 800;
  static constexpr double kMinContentHeight = 530;
  // The title bar's height: the size label's row over the row of items.
  static constexpr double kTitlebarHeight = 64;
  static constexpr double kSizeLabelRowHeight = 28;
  // The delay between leaving the tray-only state and opening the image.
  static constexpr double kActivationDelay = 0.2;

  // Created on first use, never null.
  static EditWindowController* sharedInstance();
  // True while the controller exists; creates nothing.
  static bool exist();
  // Drops the singleton; it is freed on the next loop turn.
  static void releaseSharedInstance();
  // Miniaturizes (true) or orders out (false) the window; nothing without a controller.
  static void hideWindowWithAnimate(bool animate);
  // Frees the singleton at once (tests).
  static void resetSharedInstanceForTesting();
  // A capture or recording asked for from the title bar, with the window ordered out: a
  // refused request, and a capture that ends without bringing a picture in, show the window
  // again as it was.
  static void captureFromHiddenEditor(unsigned captureType);
  static void recordFromHiddenEditor();
  static void showHiddenEditor();

  // --- the way in ---------------------------------------------------------------------
  // The one entry point: a null image opens a blank board, a null name titles the window with
  // the application's name. unsaved: the image exists nowhere else (a capture neither saved
  // nor copied). When the board holds unsaved work the user is asked first (save, discard,
  // cancel); otherwise the new image replaces the current one at once. From the tray-only
  // state the window opens 0.2 s later, with the newest image given meanwhile.
  void editImageWithSaveCheck(const platform::Image& image, const QString& imageName, bool unsaved = false);
  // Replaces the edited image and the title, and lays the window out.
  void editImage(const platform::Image& image, const QString& imageName);
  // The delayed second half of the entry point: "image" and "name".
  void activeAndOpenWithArguments(const QVariantMap& arguments);
  // An image is being read for the editor (a file opened from the tray): the wait before the
  // window shows runs while it is read rather than after, counting `waited` seconds already
  // spent (building this controller), and the window shows as soon as both are over. Nothing
  // when the window has shown or the program is not tray-only.
  void awaitImage(double waited = 0);
  // True from awaitImage() until an image (or a board) is given.
  bool isAwaitingImage() const { return awaitingImage_; }
  // True while the delayed open is pending.
  bool isOpenPending() const { return pendingOpen_ != 0; }
  // Whether the window has shown a picture or a board at least once.
  bool hasShown() const { return hasShown_; }
  // The picture being edited: the one the delayed open will show while it is pending, else
  // the canvas's screenshot.
  platform::Image image() const;
  // Resets the tool strip, cancels an open save dialog and an open crop.
  void clear();
  // Whether the board holds work that exists nowhere else: an unsaved capture, or drawing
  // since the last save or copy.
  bool hasUnsavedWork() const { return unsavedWork_; }
  // The open question whether to save the board before it is replaced, or null.
  QMessageBox* replaceQuestion() const { return replaceQuestion_.data(); }
  // Sizes, places and shows the window for the image.
  void resetUI(const platform::Image& image);
  // The window's content size that shows the image: at most three quarters of the screen.
  QSizeF contentSizeFor(const platform::Image& image) const;
  // Leaves the tray-only state: the window opens `delay` seconds later.
  void startActivationDelay(double delay);
  // Sizes the hidden window for the image and makes its backing store.
  void readyWindowFor(const platform::Image& image);
  // A white board of 720 x 460 points.
  static platform::Image newImage();

  // --- the ways out -------------------------------------------------------------------
  // The save button: a usage event, then save().
  void saveAndRecord();
  // Opens the window-modal save dialog.
  void save();
  // Writes "IMAGE" to "PATH" as "TYPE" and reports with a toast.
  // Starts writing the image on a worker; the toast, the title and the replacement waiting
  // for the save come when the file is complete.
  void saveImageWithDics(const QVariantMap& dics);
  // Saves started and not yet complete.
  int savesInFlight() const { return savesInFlight_; }
  // Copies the rendered image to the clipboard as PNG; a toast on success.
  void saveToClipboard();

  // --- sharing ----------------------------------------------------------------------------
  // The kind of the upload under way.
  enum ShareImageType : qint64 { ShareImageTypeNone = 0, ShareImageTypeBrowser = 1, ShareImageTypeQRCode = 2 };
  // The title bar's share button: a menu under sender (in its coordinates, below it) with the
  // two own services, "浏览器打开" and "二维码分享", then "邮件".
  void onShare(QWidget* sender);
  QMenu* shareMenu() const;
  // The title bar's QR-code button: a usage event, then handleShareToQRCode().
  void handleShareToQRCodeWithTitlebarButton();
  // The upload notice (unless the user turned it off), then a QR-code share.
  void handleShareToQRCode();
  // An upload whose link opens in the browser; no notice.
  void handleOpenInBrowser();
  // The image as a PNG file in the cache folder, handed to the mail program (xdg-email).
  void handleShareByEmail();
  // Uploads the edited, cropped image; says so instead when sharing is not set up.
  void shareImageWithType(qint64 type);
  // Created on first use, with this window as its delegate.
  ImageShareController* shareController();
  qint64 shareImageType() const { return shareImageType_; }
  // The open upload notice, or null.
  QMessageBox* uploadNotice() const { return uploadNotice_.data(); }
  // The usage event of a choice in the share menu, labelled by the service's title.
  void didChooseSharingService(const QString& title);

  // --- ImageShareDelegate ----------------------------------------------------------------
  void networkNotAvailavle() override;
  void beginUpload(const QString& url) override;
  void uploadProgress(float progress) override;
  void finishUpload(bool success, const QString& url) override;

  // --- title bar ------------------------------------------------------------------------
  static const char* const kUndoItemIdentifier;       // "title_bar_item_undo_id"
  static const char* const kScaleItemIdentifier;      // "title_bar_item_scale_id"
  static const char* const kCaptureItemIdentifier;    // "title_bar_item_capture_id"
  static const char* const kQrCodeItemIdentifier;     // "title_bar_item_qrcode_id"
  static const char* const kShareItemIdentifier;      // "title_bar_item_share_id"
  static const char* const kSaveItemIdentifier;       // "title_bar_item_save_id"
  static const char* const kClipboardItemIdentifier;  // "title_bar_item_clipboard_id"
  static const char* const kSizeItemIdentifier;       // "title_bar_item_size_id"
  static const char* const kFlexibleSpaceItemIdentifier;
  static const char* const kSpaceItemIdentifier;
  static QStringList toolbarDefaultItemIdentifiers();
  static QStringList toolbarAllowedItemIdentifiers();
  // A new item around the identifier's control (made once and kept); null for the size
  // identifier, the spaces and unknown ones. The caller owns the item.
  CaptureToolbarItem* toolbarItemForIdentifier(const QString& identifier);
  // The row of items under the size label, in the default order.
  QWidget* titlebarItemsView() const { return titlebarItems_; }

  QPushButton* saveButton() const { return saveButton_; }
  QPushButton* clipboardButton() const { return clipboardButton_; }
  QPushButton* undoButton() const { return undoButton_; }
  QPushButton* redoButton() const { return redoButton_; }
  QPushButton* shareButton() const { return shareButton_; }
  QPushButton* qrCodeButton() const { return qrCodeButton_; }
  ScaleSlider* scaleSlider() const { return scaleSlider_; }
  CaptureButton* captureButton() const { return captureButton_; }

  // The undo and redo buttons follow the canvas's undo manager; each shows its enabled
  // artwork exactly while it can act.
  void undo();
  void redo();
  void setUndoButtonEnable(bool enable);
  void setRedoButtonEnable(bool enable);
  void setClipboardButtonImage(bool enable);
  void setQrCodeButtonImage(bool enable);
  // Enables the zoom control and the canvas's undo manager, and sets undo and redo from it.
  void setScaleEnable(bool enable);
  // Greys (false) or restores the title bar: zoom, undo and redo, share, save, capture,
  // clipboard and QR code.
  void setTitlebarEnable(bool enable);

  // --- zoom -----------------------------------------------------------------------------
  // The zoom control: the slider moved, its min (smaller) and max (larger) buttons.
  void onScale();
  void zoomIn();
  void zoomOut();
  // Zooms the scroll view and shows the factor on the zoom control.
  void setScaleFactor(double factor);
  double scaleFactor() const;
  void scaleToFit();

  // --- the tool strip's requests, handed to the canvas ---------------------------------
  void onGraphTypeChanged(qint64 graphType) override;
  void onStickerImageSelected(const platform::Image& image) override;
  void showStickerInCenter() override;
  void onColorChanged(const QColor& color) override;
  void onWeightChanged(float weight) override;
  void onGaussItemSelected() override;
  void onPixelItemSelected() override;
  // Opens the crop overlay over the picture; nothing while one is open.
  void onBeginCut() override;
  // Closes the crop overlay without a change; nothing while none is open.
  void onCancelCut() override;

  // --- crop (CutViewDelegate) ----------------------------------------------------------
  // Applies the overlay's rectangle as an undoable crop; nothing while no crop is open.
  void onEndCut() override;
  void onCutSizeChanged(const QSizeF& size) override;
  // Crops the canvas to a rectangle of image points and fits the zoom.
  void cut(const QRectF& rect);
  void undoCutRect(const QRectF& oldRect, const QRectF& newRect);
  void redoCutRect(const QRectF& oldRect, const QRectF& newRect);
  // The overlay's limit follows the canvas after a window resize.
  void cutViewFitWindowResize();
  CutView* cutView() const { return cutView_.data(); }

  // --- PanelDelegate -------------------------------------------------------------------
  void zoomOutStep() override;
  void zoomInStep() override;
  void copyToClipboard() override;
  void onImageCopied(const platform::Image& image) override;
  void onImagePasteRefused(platform::imageio::ReadFailure failure, const platform::imageio::Refusal& refusal) override;

  // --- ImageDragDelegate ---------------------------------------------------------------
  void onImageDraggingEnd(const platform::Image& image, const QString& imageName) override;
  void onStickerDraggingEnd(const platform::Image& image, const QPointF& location) override;

  // --- WindowDelegate ------------------------------------------------------------------
  bool windowShouldClose(platform::Window*) override { return true; }
  void windowWillClose(platform::Window*) override;
  void windowDidResize(platform::Window*) override;
  void windowDidEnterFullScreen(platform::Window*) override;

  // --- size label ----------------------------------------------------------------------
  // The window title over "width × height" (integers), coloured by the window's activity.
  void adjustSizeLabel(double width, double height);
  void onSizeChanged(const QSizeF& size);
  bool isWindowActive() const;
  // The label's two lines, "title\nwidth × height".
  QString sizeLabelString() const;
  QColor sizeLabelTitleColor() const;

  // --- parts ---------------------------------------------------------------------------
  platform::Window* window() const { return window_.data(); }
  EditView* editView() const { return editView_; }
  EditScrollView* scrollView() const { return scrollView_; }
  ImageDragView* dragView() const { return dragView_; }
  // The tool strip, its view, and the title bar's place.
  Toolbar* toolbar() const { return toolbar_.get(); }
  platform::View* toolbarView() const { return toolbarView_; }
  platform::View* titlebarView() const { return titlebarView_; }
  // The window's main menu, when the shell installed one.
  QMenuBar* mainMenu() const;
  // The open save dialog and its format chooser, or null.
  QFileDialog* savePanel() const;
  SavePanelAccessoryView* savePanelAccessory() const;

  ~EditWindowController() override;

 private:
  class SizeLabel;
  EditWindowController();
  void savePanelDidEnd(int result);
  void saveDidEnd(bool saved, const QString& error, const QString& fullPath, quint64 changesAtSave);
  void openReplacementAfterSave();
  // Opens the arguments' image now, in front.
  void replaceBoard(const QVariantMap& arguments);
  void askBeforeReplacing(const QVariantMap& arguments);
  void replaceQuestionDidEnd(int button);
  void undoCheckpoint(const platform::Notification& notification);
  void activeChanged(const platform::Notification& notification);
  void makeTitlebar();
  // Takes the crop overlay out of the window.
  void closeCutView();
  // The crop's next step in the canvas's history: its undo, or (undoing false) its redo.
  void registerCutStep(const QRectF& oldRect, const QRectF& newRect, bool undoing);
  void showWindowAgain();
  // The height of the rows above the picture area: the title bar and the main menu.
  double chromeHeight() const;
  void setMinContentSize();
  void uploadNoticeDidEnd(int button, bool suppress);

  QPointer<platform::Window> window_;
  platform::View* contentArea_ = nullptr;
  platform::View* titlebarView_ = nullptr;
  platform::View* menuBarView_ = nullptr;
  SizeLabel* sizeLabel_ = nullptr;
  EditScrollView* scrollView_ = nullptr;
  ImageDragView* dragView_ = nullptr;
  EditView* editView_ = nullptr;
  platform::View* toolbarView_ = nullptr;
  QWidget* titlebarItems_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* clipboardButton_ = nullptr;
  QPushButton* undoButton_ = nullptr;
  QPushButton* redoButton_ = nullptr;
  QWidget* undoView_ = nullptr;
  QPushButton* shareButton_ = nullptr;
  QPushButton* qrCodeButton_ = nullptr;
  ScaleSlider* scaleSlider_ = nullptr;
  CaptureButton* captureButton_ = nullptr;
  QPointer<CutView> cutView_;
  std::unique_ptr<Toolbar> toolbar_;
  QPointer<QFileDialog> savePanel_;
  QPointer<SavePanelAccessoryView> savePanelAccessory_;
  platform::Scheduler::Id pendingOpen_ = 0;
  QVariantMap pendingArguments_;
  bool unsavedWork_ = false;
  bool hasShown_ = false;
  bool awaitingImage_ = false;
  quint64 changeCount_ = 0;  // drawing changes, so a save knows whether it holds the latest
  int savesInFlight_ = 0;
  QPointer<QMessageBox> replaceQuestion_;
  // The image waiting for the answer, then for the save the answer asked for.
  QVariantMap replacementArguments_;
  bool replaceAfterSave_ = false;
  ImageShareController* shareController_ = nullptr;
  qint64 shareImageType_ = ShareImageTypeNone;
  QPointer<QMessageBox> uploadNotice_;
  QPointer<QMenu> shareMenu_;
};

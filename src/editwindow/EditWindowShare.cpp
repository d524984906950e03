// The edit window's ways to share the edited image: a link opened in the browser, the link's
// QR code over the window, and e-mail. The upload itself belongs to ImageShareController.
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

#include "Base/Util/StringCapture.h"
#include "editor/canvas/EditView.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "editwindow/widgets/EditAnalytics.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Folders.h"
#include "platform/graphics/ImageIO.h"
#include "settings/Setting.h"
#include "share/ShareWaitingWindowController.h"
#include "share/ZoloManager.h"

namespace {

constexpr unsigned kShareToastSeconds = 2;
// These titles are also keys: the menu's handler compares against them to pick the service, and
// didChooseSharingService() looks up the event label by them.
const QString kOpenInBrowserTitle = QStringLiteral("浏览器打开");
const QString kQRCodeTitle = QStringLiteral("二维码分享");
const QString kMailTitle = QStringLiteral("邮件");

// Starts a desktop helper (xdg-open, xdg-email); false when it cannot be started.
bool startHelper(const QString& program, const QStringList& arguments) {
  // The result only tells whether the process started; a helper that fails later is not noticed
  // here.
  return QProcess::startDetached(program, arguments);
}

}  // namespace

ImageShareController* EditWindowController::shareController() {
  if (!shareController_) {
    shareController_ = new ImageShareController;
    // The parent link frees the uploader together with this controller.
    shareController_->setParent(this);
    shareController_->setDelegate(this);
  }
  return shareController_;
}

// --- the menu ----------------------------------------------------------------------------------

void EditWindowController::onShare(QWidget* sender) {
  EditAnalytics::event(EditAnalytics::kTitlebarPrefix, QStringLiteral("share"));
  // Rendered here only to learn whether there is a picture to share; the chosen service renders
  // its own copy. The usage event above counts the click either way.
  if (!editView_->generateCutEditImage().hasRepresentation()) return;
  // The menu deletes itself on closing, which nulls the guarded pointer. One that still exists is
  // dropped here, so shareMenu() refers to the newest.
  if (shareMenu_) shareMenu_->deleteLater();
  auto* menu = new QMenu(window_);
  menu->setObjectName(QStringLiteral("kavroShareMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QIcon browser(QStringLiteral(":/editwindow/share_open_hv.svg"));
  QIcon qrcode;
  // QMenu draws the highlighted entry in Active mode, so the second picture serves as the hover
  // artwork.
  qrcode.addFile(QStringLiteral(":/editwindow/share_qrcode_normal.svg"), QSize(), QIcon::Normal);
  qrcode.addFile(QStringLiteral(":/editwindow/share_qrcode_hover.svg"), QSize(), QIcon::Active);
  // The window's own two services lead; the only system service Linux offers is e-mail.
  const QList<QPair<QString, QIcon>> services = {
      {kOpenInBrowserTitle, browser}, {kQRCodeTitle, qrcode}, {kMailTitle, QIcon::fromTheme("mail-send")}};
  QPointer<EditWindowController> self(this);
  for (const auto& [title, icon] : services) {
    QAction* action = menu->addAction(icon, title);
    // The title is captured by value because the services list is gone once this method returns,
    // while the action fires later.
    connect(action, &QAction::triggered, this, [self, title = title] {
      if (!self) return;
      self->didChooseSharingService(title);
      if (title == kOpenInBrowserTitle)
        self->handleOpenInBrowser();
      else if (title == kQRCodeTitle)
        self->handleShareToQRCode();
      else
        self->handleShareByEmail();
    });
  }
  shareMenu_ = menu;
  // Without a sender the menu opens at the mouse pointer. popup() returns at once, and the choice
  // arrives through the actions.
  const QPoint below = sender ? sender->mapToGlobal(QPoint(0, sender->height())) : QCursor::pos();
  menu->popup(below);
}

QMenu* EditWindowController::shareMenu() const { return shareMenu_.data(); }

void EditWindowController::didChooseSharingService(const QString& title) {
  static const QMap<QString, QString> labels = {
      {kOpenInBrowserTitle, QStringLiteral("hv")},  {kQRCodeTitle, QStringLiteral("qrcode")},
      {kMailTitle, QStringLiteral("mail")},         {QStringLiteral("AirDrop"), QStringLiteral("airdrop")},
      {QStringLiteral("备忘录"), QStringLiteral("memo")}, {QStringLiteral("添加到“照片”"), QStringLiteral("picture")},
      {QStringLiteral("信息"), QStringLiteral("message")}};
  // A title without an entry gives a null label, and the event is still sent.
  EditAnalytics::event(EditAnalytics::kTitlebarPrefix, QStringLiteral("share"), labels.value(title));
}

// --- the three ways --------------------------------------------------------------------------------

void EditWindowController::handleShareToQRCodeWithTitlebarButton() {
  // The button has an event of its own; the same service chosen from the share menu is counted as
  // "share" with the label "qrcode".
  EditAnalytics::event(EditAnalytics::kTitlebarPrefix, QStringLiteral("qrcodeshare"));
  handleShareToQRCode();
}

void EditWindowController::handleShareToQRCode() {
  // Nothing to confirm when nothing could be sent.
  if (!ZoloManager::isConfigured()) {
    // Ends in the toast that sharing is not set up, since shareImageWithType() makes the same
    // check.
    shareImageWithType(ShareImageTypeQRCode);
    return;
  }
  if (Setting::sharedInstance()->uploadAlertSuppression()) {
    shareImageWithType(ShareImageTypeQRCode);
    return;
  }
  // A notice is already open: it is brought to the front, so two answers cannot start two uploads.
  if (uploadNotice_) {
    uploadNotice_->raise();
    return;
  }
  auto* box = new QMessageBox(window_);
  box->setObjectName(QStringLiteral("kavroUploadNotice"));
  // Untitled, the window manager would show the program's English name.
  box->setWindowTitle(platform::appinfo::localizedDisplayName());
  box->setText(QStringLiteral("“二维码分享”会将你的截图上传到服务器，我们将严格保护你的个人隐私"));
  box->setInformativeText(QString());
  box->setIconPixmap(QIcon(QStringLiteral(":/editwindow/upload_warning_icon.svg")).pixmap(64, 64));
  QPushButton* confirm = box->addButton(QStringLiteral("确认"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setDefaultButton(confirm);
  // Escape or closing the box counts as cancel, so only an explicit confirmation uploads the
  // picture.
  box->setEscapeButton(cancel);
  auto* check = new QCheckBox(QStringLiteral("下次不再提示"), box);
  box->setCheckBox(check);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  uploadNotice_ = box;
  // Any button but confirm is reported as 0. The member is cleared first, so uploadNotice() is
  // already null while the answer is handled.
  connect(box, &QMessageBox::finished, this, [this, box, confirm, check] {
    uploadNotice_ = nullptr;
    uploadNoticeDidEnd(box->clickedButton() == confirm ? 1 : 0, check->isChecked());
  });
  // Does not block; the answer comes through the finished signal above.
  box->open();
}

void EditWindowController::uploadNoticeDidEnd(int button, bool suppress) {
  // The checkbox counts only together with confirm. Storing it on a cancel would make the next
  // click upload without asking, although the user had just declined.
  if (button != 1) return;
  if (suppress) Setting::sharedInstance()->setUploadAlertSuppression(true);
  shareImageWithType(ShareImageTypeQRCode);
}

void EditWindowController::handleOpenInBrowser() { shareImageWithType(ShareImageTypeBrowser); }

void EditWindowController::handleShareByEmail() {
  // Rendered before the hand-off, since the canvas belongs to the main thread; the worker gets
  // only the finished image and the path.
  const platform::Image image = editView_->generateCutEditImage();
  if (!image.hasRepresentation()) return;
  const QString name = StringCapture::fileNameGenerator();
  const QString path = QDir(platform::folders::cache()).filePath(QStringLiteral("share-%1.png").arg(name));
  // The worker merely carries this pointer along; it is tested and used back on the main queue,
  // where the controller lives and may have gone in the meantime.
  QPointer<EditWindowController> self(this);
  // Encoding and writing are disk and CPU work: a worker does them.
  platform::dispatch::globalQueue().async([self, image, path] {
    QString error;
    const QByteArray png = platform::imageio::encode(image, platform::BitmapFileType::PNG, platform::imageio::kDefaultCompression, &error);
    platform::FileResult written;
    if (!png.isEmpty()) written = platform::writeFileAtomically(path, png);
    // No bytes means the encoder's message, a failed write its description; a completed write
    // gives a null string, which lets the step below go on to the mail program.
    const QString failure = png.isEmpty() ? error : (written ? QString() : platform::describeFailure("write", path, written));
    platform::dispatch::mainQueue().async([self, path, failure] {
      if (!self) return;
      // The mail program is started only when there is no failure, as the condition stops at the
      // first true part. An empty failure inside the branch therefore means that the helper did
      // not start.
      if (!failure.isEmpty() || !startHelper(QStringLiteral("xdg-email"), {QStringLiteral("--attach"), path}))
        AlertWindowController::popUpInWindow(self->window_, failure.isEmpty() ? QStringLiteral("无法打开邮件程序") : failure,
                                             kShareToastSeconds, false, AlertImageTypeResult);
    });
  });
}

void EditWindowController::shareImageWithType(qint64 type) {
  // Both upload services pass through here, so this one check covers the browser link and the QR
  // code.
  if (!ZoloManager::isConfigured()) {
    // Nothing is sent to a host the user did not name.
    shareImageType_ = ShareImageTypeNone;
    AlertWindowController::popUpInWindow(window_, QStringLiteral("分享服务尚未设置（services.json 中的 share）"),
                                         kShareToastSeconds, false, AlertImageTypeResult);
    return;
  }
  // Set before the upload starts, because beginUpload() and finishUpload() read it to decide what
  // to show.
  shareImageType_ = type;
  shareController()->uploadImage(editView_->generateCutEditImage());
}

// --- the uploader's reports ----------------------------------------------------------------------------

void EditWindowController::networkNotAvailavle() {
  shareImageType_ = ShareImageTypeNone;
  AlertWindowController::popUpInWindow(window_, QStringLiteral("失去网络连接"), kShareToastSeconds, false,
                                       AlertImageTypeNetwork);
}

void EditWindowController::beginUpload(const QString& url) {
  // Only a QR-code share gets the waiting window; a browser share runs without one. A null link
  // shows nothing.
  if (!url.isNull() && shareImageType_ == ShareImageTypeQRCode && window_)
    ShareWaitingWindowController::showInWindow(window_, url, shareController());
}

// Progress is dropped when no waiting window is up, as during a browser share.
void EditWindowController::uploadProgress(float progress) {
  // Reports arrive on the main queue already.
  if (ShareWaitingWindowController::exist()) ShareWaitingWindowController::updateProgress(progress);
}

void EditWindowController::finishUpload(bool success, const QString& url) {
  // A success without a link has nothing to open or show, so it takes the failure path below.
  if (success && !url.isEmpty()) {
    // Strict parsing rejects a malformed link instead of repairing it, so only a well-formed one
    // reaches the browser.
    const QUrl address(url, QUrl::StrictMode);
    if (address.isValid() && shareImageType_ == ShareImageTypeBrowser) {
      ShareWaitingWindowController::closeAndRelase();
      // The desktop's web browser; Qt's own way when the helper cannot start.
      if (!startHelper(QStringLiteral("xdg-open"), {QString::fromLatin1(address.toEncoded())}))
        QDesktopServices::openUrl(address);
    } else if (ShareWaitingWindowController::exist()) {
      // The waiting window itself goes on to show the code, so it is not closed on this path.
      ShareWaitingWindowController::showQRCodeWithQRString(url);
    }
    shareImageType_ = ShareImageTypeNone;
    return;
  }
  // The waiting window goes first, so that the toast is not shown alongside a wait that has ended.
  ShareWaitingWindowController::closeAndRelase();
  shareImageType_ = ShareImageTypeNone;
  // The store's own words when it gave a reason.
  const QString message = shareController()->failureMessage();
  AlertWindowController::popUpInWindow(window_, message.isEmpty() ? QStringLiteral("上传图片失败…") : message,
                                       kShareToastSeconds, false, AlertImageTypeResult);
}

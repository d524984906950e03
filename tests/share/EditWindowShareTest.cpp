// The edit window's ways to share, end to end against a local object store: the notice, the
// upload of the edited image, the QR code over the window, the browser and e-mail helpers
// (stand-ins on PATH that record their arguments), and the toasts of the failures.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <chrono>
#include <future>

#include "ShareTestSupport.h"
#include "editwindow/main/EditWindowFixture.h"
#include "qrcode/QRJudge.h"
#include "share/ShareWaitingWindowController.h"
#include "support/QueuedWork.h"

using namespace sharetest;
using kavro::testing::TestHttpServer;

namespace {

// Fixture for the share tests. Each test gets its own server and helper directory, and the base
// fixture supplies the edit window. A test that needs another store behaviour replaces the
// fallback or the configuration after SetUp.
class EditWindowShareTest : public edittest::EditWindowTest {
 protected:
  void SetUp() override {
    edittest::EditWindowTest::SetUp();
    ASSERT_TRUE(server.isRunning());
    // Unless a test sets another fallback, requests get status 200 with a reply of code 0, which
    // the share code takes as success.
    server.setFallback([](const TestHttpServer::Seen&) {
      return TestHttpServer::Answer(200, storeReply(0), "application/json");
    });
    // The server must be running by now, because its base address goes into the configuration. The
    // second address is the host of the share page that the finished links start with.
    configure(server.baseUrl(), QStringLiteral("http://share.example.test"));
    // Desktop helpers that write their arguments to a file of their own name.
    ASSERT_TRUE(bin.isValid());
    for (const char* helper : {"xdg-open", "xdg-email"}) {
      QFile script(bin.filePath(helper));
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      // Writes one argument per line into a temporary name and then renames it. The rename makes
      // the file appear complete, so helperArguments(), which polls for its existence, cannot read
      // half a list. QString::arg fills each %1 and leaves the shell's %s alone.
      script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                       .arg(bin.filePath(QString(helper) + ".args"))
                       .toUtf8());
      script.close();
      // Without the execute bit the search through PATH would pass the script over.
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    oldPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);
  }
  // The waiting window goes before the server it may be uploading to, and the base fixture is
  // taken down last, the reverse of SetUp.
  void TearDown() override {
    qputenv("PATH", oldPath);
    ShareWaitingWindowController::resetSharedInstanceForTesting();
    server.stop();
    platform::services::setForTesting({});
    ZoloManager::resetSharedInstanceForTesting();
    edittest::EditWindowTest::TearDown();
  }

  // Waits for the helper's file and returns its lines, so "a\nb\n" gives {"a", "b"}. The list is
  // empty if the helper never ran, and empty arguments are dropped, so callers compare the whole
  // list or its size.
  QStringList helperArguments(const char* helper) {
    const QString path = bin.filePath(QString(helper) + ".args");
    if (!spinUntil([&] { return QFile::exists(path); }, 30000)) return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // Finds a button by its visible text. The result is null when no notice is open or no button
  // bears that text.
  QPushButton* noticeButton(const QString& text) {
    QMessageBox* box = EditWindowController::sharedInstance()->uploadNotice();
    if (!box) return nullptr;
    for (QAbstractButton* b : box->buttons())
      if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
  }
  // The upload has ended when the window's share kind is back to none.
  bool waitForShareEnd(EditWindowController* c) {
    // The share kind is also none before a share starts, so a request must have arrived too.
    // Earlier requests stay in the list, which makes this fit only the first upload of a test;
    // later ones compare counts.
    return spinUntil([&] { return !server.requests().isEmpty() && c->shareImageType() == 0; });
  }
  // Needs at least one recorded request. Naming the format makes data that is not JPEG come out as
  // a null image.
  QImage uploadedImage() { return QImage::fromData(uploadedFile(server.requests().first()), "JPEG"); }

  TestHttpServer server;
  QTemporaryDir bin;
  QByteArray oldPath;
};

TEST_F(EditWindowShareTest, QRCodeShareUploadsTheEditedImageAndShowsTheLinksCode) {
  EditWindowController* c = open(edittest::testImage(QSizeF(400, 300)), "shot.png");
  // Drops whatever opening the window recorded, so the count below covers the click alone.
  events.clear();
  c->handleShareToQRCodeWithTitlebarButton();
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].name, "click_titlebar_qrcodeshare");

  // The notice asks first; "下次不再提示" is ticked and confirmed.
  QMessageBox* notice = c->uploadNotice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text(), "“二维码分享”会将你的截图上传到服务器，我们将严格保护你的个人隐私");
  EXPECT_EQ(notice->windowTitle().toStdString(), "卡沃") << "titled as the program's other windows";
  ASSERT_TRUE(notice->checkBox());
  EXPECT_EQ(notice->checkBox()->text(), "下次不再提示");
  // Nothing may leave the machine before the user has agreed.
  EXPECT_TRUE(server.requests().isEmpty());
  notice->checkBox()->setChecked(true);
  ASSERT_TRUE(noticeButton("确认"));
  noticeButton("确认")->click();
  EXPECT_TRUE(Setting::sharedInstance()->uploadAlertSuppression());
  EXPECT_EQ(c->shareImageType(), EditWindowController::ShareImageTypeQRCode);

  // The window need not be there as soon as the click returns, so the test polls for it.
  ASSERT_TRUE(spinUntil([] { return ShareWaitingWindowController::exist(); }));
  ShareWaitingWindowController* waiting = ShareWaitingWindowController::sharedInstance();
  EXPECT_EQ(waiting->window()->parentWindow(), c->window());
  EXPECT_EQ(waiting->shareController(), c->shareController());
  ASSERT_TRUE(waitForShareEnd(c));
  ASSERT_TRUE(ShareWaitingWindowController::exist());
  QCoreApplication::processEvents();
  // Moves the test clock on by hand before the code is expected to be visible.
  clock.advance(0.2);
  ASSERT_TRUE(waiting->qrImageView()->isVisible());

  // The request names the object; the code leads to it through the share page.
  ASSERT_EQ(server.requests().size(), 1);
  const QString path = server.requests().first().path;
  ASSERT_TRUE(path.startsWith(kUploadPrefix));
  const QString name = path.mid(kUploadPrefix.size());
  // The object name is exactly 32 lowercase letters and ".jpg", so nothing of the user's title
  // "shot.png" shows in it.
  EXPECT_TRUE(QRegularExpression("^[a-z]{32}\\.jpg$").match(name).hasMatch());
  // The image parameter is the store's base address, one slash and the bare object name, not the
  // upload path of the request.
  const QString link = "http://share.example.test/upload/index.html?image=" + server.baseUrl() + "/" + name;
  // Reads the code from a picture of the whole window, which proves that it can be scanned as
  // drawn and not only that the right text was handed over.
  const qrtest::Decoded decoded = qrtest::zbarDecode(waiting->window()->grab().toImage(), false);
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(QString::fromUtf8(decoded.data), link);

  // The bytes are a JPEG of the edited image.
  const QImage sent = uploadedImage();
  const QImage edited = c->editView()->generateCutEditImage().qimage();
  ASSERT_FALSE(sent.isNull());
  EXPECT_EQ(sent.size(), edited.size());
  // Samples two opposite corners, 20 pixels in from the edges: for a 400 by 300 image, (20, 280)
  // and (380, 20). JPEG is lossy, so each channel may differ by up to 8.
  for (const QPoint p : {QPoint(20, sent.height() - 20), QPoint(sent.width() - 20, 20)}) {
    const QColor a = sent.pixelColor(p), b = edited.pixelColor(p);
    EXPECT_NEAR(a.red(), b.red(), 8);
    EXPECT_NEAR(a.green(), b.green(), 8);
    EXPECT_NEAR(a.blue(), b.blue(), 8);
  }

  // With the notice turned off, the next share goes straight to the upload.
  waiting->window()->close();
  EXPECT_FALSE(ShareWaitingWindowController::exist());
  c->handleShareToQRCode();
  EXPECT_FALSE(c->uploadNotice());
  // waitForShareEnd() would be content with the first upload's request, so this waits for the
  // second one by count.
  ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 2 && c->shareImageType() == 0; }));
}

TEST_F(EditWindowShareTest, ACancelledNoticeUploadsNothing) {
  EditWindowController* c = open(edittest::testImage(QSizeF(200, 100)));
  c->handleShareToQRCode();
  ASSERT_TRUE(c->uploadNotice());
  // The box is ticked on purpose: a tick counts only together with the confirming button, so
  // cancelling must leave the setting off.
  c->uploadNotice()->checkBox()->setChecked(true);
  noticeButton("取消")->click();
  EXPECT_FALSE(c->uploadNotice());
  EXPECT_FALSE(Setting::sharedInstance()->uploadAlertSuppression());
  EXPECT_EQ(c->shareImageType(), 0);
  // Lets work that is already queued run first; otherwise an upload started late would slip past
  // the checks below.
  ASSERT_TRUE(kavro::testing::waitForQueuedWork());
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_FALSE(ShareWaitingWindowController::exist());
}

TEST_F(EditWindowShareTest, OpenInBrowserOpensTheLinkAfterTheUploadWithoutAWindow) {
  EditWindowController* c = open(edittest::testImage(QSizeF(200, 100)));
  c->handleOpenInBrowser();
  // This test has not turned the notice off, yet the browser path starts its upload without
  // asking.
  EXPECT_FALSE(c->uploadNotice());
  EXPECT_EQ(c->shareImageType(), EditWindowController::ShareImageTypeBrowser);
  ASSERT_TRUE(waitForShareEnd(c));
  EXPECT_FALSE(ShareWaitingWindowController::exist());
  const QString name = server.requests().first().path.mid(kUploadPrefix.size());
  // Comparing the whole list also checks that the link is the helper's single argument.
  EXPECT_EQ(helperArguments("xdg-open"),
            QStringList{"http://share.example.test/upload/index.html?image=" + server.baseUrl() + "/" + name});
}

TEST_F(EditWindowShareTest, AFailedUploadClosesTheWindowAndShowsTheStoresOwnMessage) {
  struct Case {
    const char* what;
    TestHttpServer::Answer answer;
    QString toast;
  };
  // The toast depends on how much the store says: its message if there is one, else the code (-5
  // gives "错误 -5"), else the HTTP status when the reply is an error page. A code of the wrong type
  // leaves only the general text.
  const QList<Case> cases = {
      {"refusal with a message", TestHttpServer::Answer(200, storeReply(1, "quota exceeded"), "application/json"),
       "上传图片失败：quota exceeded"},
      {"refusal without one", TestHttpServer::Answer(200, R"({"code":-5})", "application/json"), "上传图片失败（错误 -5）"},
      {"error page", TestHttpServer::Answer(500, "<html>Internal Server Error</html>", "text/html"),
       "上传图片失败（服务器状态 500）"},
      {"code that is no number", TestHttpServer::Answer(200, R"({"code":"ok"})", "application/json"), "上传图片失败…"},
  };
  // With the notice off, handleShareToQRCode() goes on to the upload without a button to press.
  Setting::sharedInstance()->setUploadAlertSuppression(true);
  // One window serves all the cases, so each also shows that the failure before it left sharing
  // usable.
  EditWindowController* c = open(edittest::testImage(QSizeF(200, 100)));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Removes the previous toast, so that its text cannot be taken for this case's.
    AlertWindowController::releaseSharedInstance();
    // The store answers only once the waiting window was seen: a quick failure would close it
    // before the test looks.
    auto seen = std::make_shared<std::promise<void>>();
    // A shared_future can be copied, and so can the handler that captures it; a plain future can
    // only be moved.
    std::shared_future<void> windowSeen = seen->get_future().share();
    const TestHttpServer::Answer answer = k.answer;
    server.setFallback([windowSeen, answer](const TestHttpServer::Seen&) {
      // The wait is bounded so that a window that never shows cannot hold the handler forever.
      windowSeen.wait_for(std::chrono::seconds(30));
      return answer;
    });
    // Requests add up over the cases, so the end of this upload is recognised by growth beyond
    // this count.
    const qsizetype before = server.requests().size();
    c->handleShareToQRCode();
    const bool shown = spinUntil([] { return ShareWaitingWindowController::exist(); });
    // The handler is released before the result is asserted, so the store answers whether or not
    // the window was seen.
    seen->set_value();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() > before && c->shareImageType() == 0; }));
    EXPECT_FALSE(ShareWaitingWindowController::exist());
    EXPECT_EQ(toastText(), k.toast);
    EXPECT_FALSE(c->shareController()->isRunning());
  }
}

// Runs two shares in one window: the first is held back and then answered, the second runs into
// the time limit.
TEST_F(EditWindowShareTest, TheCodeWaitsForTheStoresAnswerAndASilentStoreFailsAtTheLimit) {
  auto answer = std::make_shared<std::promise<void>>();
  std::shared_future<void> answered = answer->get_future().share();
  server.setFallback([answered](const TestHttpServer::Seen&) {
    answered.wait_for(std::chrono::seconds(60));
    return TestHttpServer::Answer(200, "{}", "application/json");
  });
  Setting::sharedInstance()->setUploadAlertSuppression(true);
  EditWindowController* c = open(edittest::testImage(QSizeF(300, 200)));
  c->handleShareToQRCode();
  ASSERT_TRUE(spinUntil([] { return ShareWaitingWindowController::exist(); }));
  ShareWaitingWindowController* waiting = ShareWaitingWindowController::sharedInstance();
  // The store has every byte and says nothing: the ring turns, no code shows.
  ASSERT_TRUE(spinUntil([&] {
    // Each poll also moves the test clock, so that what the waiting window does over time can
    // proceed while the test waits.
    clock.advance(0.2);
    return !server.requests().isEmpty() && waiting->loadingView() && waiting->loadingView()->isWaiting();
  }));
  EXPECT_FALSE(waiting->qrImageView()->isVisible());
  // A nonzero exit code means that the decoder found no code in the picture, so not even a hidden
  // or faint one is readable yet.
  EXPECT_NE(qrtest::zbarDecode(waiting->window()->grab().toImage(), false).exitCode, 0);
  // Its answer, an empty object, is a success: the code shows.
  answer->set_value();
  ASSERT_TRUE(spinUntil([&] { return c->shareImageType() == 0; }));
  ASSERT_TRUE(ShareWaitingWindowController::exist());
  EXPECT_TRUE(waiting->qrImageView()->isVisible());
  EXPECT_EQ(qrtest::zbarDecode(waiting->window()->grab().toImage(), false).exitCode, 0);
  waiting->window()->close();

  // A store that never answers: the limit ends the share with a toast that says so.
  ZoloManager::setUploadTimeLimitForTesting(2);
  server.setFallback([](const TestHttpServer::Seen&) { return TestHttpServer::Answer::hanging(); });
  c->handleShareToQRCode();
  // The window has to be seen first; otherwise its absence after the limit would prove nothing.
  ASSERT_TRUE(spinUntil([] { return ShareWaitingWindowController::exist(); }));
  ASSERT_TRUE(spinUntil([&] { return c->shareImageType() == 0; }));
  EXPECT_FALSE(ShareWaitingWindowController::exist());
  // The toast names the limit in force, here the 2 set above.
  EXPECT_EQ(toastText(), "上传图片失败：服务器 2 秒内没有回应");
  // The limit is set through a static call, so it is put back to 0 and not left at 2 for the tests
  // that follow.
  ZoloManager::setUploadTimeLimitForTesting(0);
}

TEST_F(EditWindowShareTest, WithoutARouteToTheStoreTheNetworkToastShows) {
  // A TCP connection to the broadcast address cannot be made, so the upload fails without
  // depending on the network of the test machine.
  configure("http://255.255.255.255:9");
  EditWindowController* c = open(edittest::testImage(QSizeF(200, 100)));
  c->handleOpenInBrowser();
  // The test server never sees this upload, so waitForShareEnd() would not return true; the toast
  // marks the end instead.
  ASSERT_TRUE(spinUntil([&] { return !toastText().isEmpty(); }));
  EXPECT_EQ(toastText(), "失去网络连接");
  EXPECT_EQ(AlertWindowController::existingInstance()->image().isNull(), false);
  EXPECT_EQ(c->shareImageType(), 0);
  EXPECT_FALSE(ShareWaitingWindowController::exist());
}

TEST_F(EditWindowShareTest, WithoutTheShareEntryTheEntriesSaySharingIsNotSetUp) {
  // Takes back what SetUp configured. The check for a configured service comes before the notice,
  // so the user is not asked to agree to an upload that cannot happen.
  unconfigure();
  EditWindowController* c = open(edittest::testImage(QSizeF(200, 100)));
  c->handleShareToQRCode();
  EXPECT_FALSE(c->uploadNotice());
  EXPECT_TRUE(toastText().startsWith("分享服务尚未设置")) << toastText().toStdString();
  // Without this the second check could pass on the toast left by the first entry.
  AlertWindowController::releaseSharedInstance();
  c->handleOpenInBrowser();
  EXPECT_TRUE(toastText().startsWith("分享服务尚未设置"));
  EXPECT_EQ(c->shareImageType(), 0);
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(EditWindowShareTest, TheShareMenuOffersTheOwnServicesThenMail) {
  EditWindowController* c = open(edittest::testImage(QSizeF(240, 120)));
  events.clear();
  c->onShare(nullptr);
  ASSERT_TRUE(c->shareMenu());
  QStringList titles;
  for (QAction* a : c->shareMenu()->actions()) titles << a->text();
  EXPECT_EQ(titles, QStringList({"浏览器打开", "二维码分享", "邮件"}));
  // Opening the menu is recorded with an empty label; the choice made in it follows as a second
  // event that carries the label.
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].name, "click_titlebar_share");
  EXPECT_TRUE(events[0].label.isEmpty());

  // Mail: the image goes as a PNG file to the mail program.
  c->shareMenu()->actions().at(2)->trigger();
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[1].label, "mail");
  const QStringList args = helperArguments("xdg-email");
  // The helper gets the option and the file's path as two separate arguments.
  ASSERT_EQ(args.size(), 2);
  EXPECT_EQ(args[0], "--attach");
  QImage attached;
  // The file has to outlast the helper's start, since the mail program reads it later, as this
  // line does.
  ASSERT_TRUE(attached.load(args[1], "PNG")) << args[1].toStdString();
  EXPECT_EQ(attached.size(), c->editView()->generateCutEditImage().qimage().size());
  EXPECT_TRUE(server.requests().isEmpty());

  // The labels of the choices.
  const QList<QPair<QString, QString>> labels = {{"浏览器打开", "hv"}, {"二维码分享", "qrcode"}, {"邮件", "mail"},
                                                 {"AirDrop", "airdrop"}, {"备忘录", "memo"},
                                                 {"添加到“照片”", "picture"}, {"信息", "message"}, {"别的", ""}};
  // Titles that the menu does not offer are passed in directly. An unknown one, "别的", is still
  // recorded, with an empty label.
  for (const auto& [title, label] : labels) {
    events.clear();
    c->didChooseSharingService(title);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].name, "click_titlebar_share");
    EXPECT_EQ(events[0].label, label) << title.toStdString();
  }
}

// Clicks the real buttons where the other tests call the handlers, so it covers the connection
// between the two.
TEST_F(EditWindowShareTest, TheTitleBarsButtonsStartTheShares) {
  EditWindowController* c = open(edittest::testImage(QSizeF(240, 120)));
  ASSERT_TRUE(c->qrCodeButton() && c->shareButton());
  c->shareButton()->click();
  ASSERT_TRUE(c->shareMenu()) << "enabled " << c->shareButton()->isEnabled();
  EXPECT_TRUE(c->shareMenu()->isVisible());
  QStringList titles;
  for (QAction* a : c->shareMenu()->actions()) titles << a->text();
  EXPECT_EQ(titles, QStringList({"浏览器打开", "二维码分享", "邮件"}));
  c->shareMenu()->close();

  // Discards the event of the share button, leaving the QR button's to be counted.
  events.clear();
  c->qrCodeButton()->click();
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].name, "click_titlebar_qrcodeshare");
  ASSERT_TRUE(c->uploadNotice());
  ASSERT_TRUE(noticeButton("确认"));
  noticeButton("确认")->click();
  ASSERT_TRUE(waitForShareEnd(c));
  EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(EditWindowShareTest, ANewImageClosesTheWaitingWindow) {
  EditWindowController* c = open(edittest::testImage(QSizeF(200, 100)));
  // Puts the window up directly, with no upload behind it, so only the new image can be what
  // closes it.
  ShareWaitingWindowController::showInWindow(c->window(), "http://share.example.test/x", c->shareController());
  ASSERT_TRUE(ShareWaitingWindowController::exist());
  // The same controller takes the new image. A waiting window left open would belong to a picture
  // that is no longer being edited.
  c->editImage(edittest::testImage(QSizeF(300, 200)), "next.png");
  EXPECT_FALSE(ShareWaitingWindowController::exist());
}

}  // namespace

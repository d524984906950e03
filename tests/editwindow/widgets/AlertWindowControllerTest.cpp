// The toast: shown centred, fading one second before its time is up, gone 0.4 s later, one
// at a time; its image by type and result; a font that fits the text.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QTextLayout>
#include <QScreen>
#include <QWidget>

#include "editwindow/widgets/AlertWindowController.h"
#include "support/ImageCompare.h"
#include "support/ManualScheduler.h"

namespace {

class AlertWindowControllerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    AlertWindowController::releaseSharedInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static AlertWindowController* toast() { return AlertWindowController::existingInstance(); }
  kavro::testing::ManualScheduler clock_;
};

}  // namespace

TEST_F(AlertWindowControllerTest, ShowsCentredThenFadesOneSecondBeforeItsTimeAndCloses) {
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("保存文件到Downloads"), 2, true, 0);
  ASSERT_TRUE(toast());
  QWidget* window = toast()->window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(toast()->labelField()->text(), QStringLiteral("保存文件到Downloads"));
  EXPECT_EQ(window->frameGeometry().center(), QGuiApplication::primaryScreen()->geometry().center());

  clock_.advance(0.99);
  EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
  clock_.advance(0.21);  // 1.2 s: fading
  ASSERT_TRUE(toast());
  EXPECT_LT(window->windowOpacity(), 0.9);
  EXPECT_GT(window->windowOpacity(), 0.1);
  clock_.advance(0.2);  // 1.4 s: gone
  EXPECT_FALSE(toast());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(AlertWindowControllerTest, OneSecondFadesAtOnce) {
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("已复制"), 1, true, 0);
  ASSERT_TRUE(toast());
  clock_.advance(0.05);
  EXPECT_LT(toast()->window()->windowOpacity(), 1.0);  // fading from the next turn on
  clock_.advance(0.36);
  EXPECT_FALSE(toast());
}

TEST_F(AlertWindowControllerTest, ACallWhileAToastShowsIsDroppedAndInvalidCallsShowNothing) {
  AlertWindowController::popUpInWindow(nullptr, QString(), 2, true, 0);
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("x"), 0, true, 0);
  EXPECT_FALSE(toast());

  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("first"), 2, true, 0);
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("second"), 2, false, 0);
  ASSERT_TRUE(toast());
  EXPECT_EQ(toast()->labelField()->text(), QStringLiteral("first"));
  clock_.advance(1.4);
  EXPECT_FALSE(toast());
  // The next one shows again.
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("third"), 2, true, 0);
  ASSERT_TRUE(toast());
  EXPECT_EQ(toast()->labelField()->text(), QStringLiteral("third"));
}

TEST_F(AlertWindowControllerTest, ImagesByTypeAndResult) {
  const QImage success = AlertWindowController::alertImageWithType(0, true);
  const QImage fail = AlertWindowController::alertImageWithType(0, false);
  const QImage network = AlertWindowController::alertImageWithType(1, true);
  ASSERT_FALSE(success.isNull());
  ASSERT_FALSE(fail.isNull());
  ASSERT_FALSE(network.isNull());
  EXPECT_GT(kavro::testing::differingPixels(success, fail, true), 0);
  EXPECT_GT(kavro::testing::differingPixels(success, network, true), 0);
  EXPECT_EQ(kavro::testing::differingPixels(network, AlertWindowController::alertImageWithType(1, false), true), 0);
  EXPECT_TRUE(AlertWindowController::alertImageWithType(2, true).isNull());

  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("无网络"), 2, true, 1);
  ASSERT_TRUE(toast());
  EXPECT_EQ(kavro::testing::differingPixels(toast()->image(), network, true), 0);
}

TEST_F(AlertWindowControllerTest, ALongMessageGetsASmallerFont) {
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("保存"), 2, true, 0);
  ASSERT_TRUE(toast());
  const int shortSize = toast()->labelField()->font().pixelSize();
  clock_.advance(1.4);
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("保存文件到下载文件夹里面了"), 2, true, 0);
  ASSERT_TRUE(toast());
  EXPECT_LT(toast()->labelField()->font().pixelSize(), shortSize);
  QLabel* label = toast()->labelField();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
  EXPECT_GE(label->font().pixelSize(), 11);

  // Too long for one line even at the smallest size: it wraps at a readable size, every line
  // inside the label and below the image, the whole message when it fits so; a path longer
  // than the toast can hold keeps its start and its end.
  const QString folder = "/home/someone/" + QString("a-folder-with-a-very-long-name-").repeated(6) + "end";
  const struct {
    QString text;
    bool whole;
  } cases[] = {
      {QStringLiteral("无法滚动截图：浏览器没有开启远程调试端口，请用远程调试端口重新启动浏览器后再试"), true},
      {QStringLiteral("保存文件到") + folder, false},
      {QString(200, 'x'), false},
      // Fits on one line only at a size nobody reads: wrapped instead.
      {QStringLiteral("分享服务尚未设置（services.json 中的 share）"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    clock_.advance(1.4);
    AlertWindowController::popUpInWindow(nullptr, c.text, 2, true, 0);
    ASSERT_TRUE(toast());
    label = toast()->labelField();
    EXPECT_EQ(label->text(), c.text);
    EXPECT_GE(label->font().pixelSize(), 11);
    EXPECT_GE(label->y(), toast()->imageView()->geometry().bottom());
    EXPECT_LE(label->geometry().bottom(), toast()->window()->height());
    const QString shown = toast()->shownText();
    if (c.whole) {
      EXPECT_EQ(shown, c.text);
    } else {
      ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      EXPECT_TRUE(c.text.startsWith(shown.section(QChar(0x2026), 0, 0)));
      EXPECT_TRUE(c.text.endsWith(shown.section(QChar(0x2026), 1)));
      EXPECT_GT(shown.size(), 30) << "as much as fits is shown";
    }
    // Laid out as the label draws it: the lines' height within the label's, none wider.
    QTextLayout layout(shown, label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(label->width());
      height += line.height();
      EXPECT_LE(line.naturalTextWidth(), label->width());
    }
    layout.endLayout();
    EXPECT_LE(height, label->height());
    EXPECT_GT(height, QFontMetrics(label->font()).height()) << "more than one line";
  }
}

TEST_F(AlertWindowControllerTest, CentredOnAGivenWindowAndGoneWithIt) {
  auto parent = std::make_unique<QWidget>();
  parent->setGeometry(100, 120, 800, 600);
  parent->show();
  AlertWindowController::popUpInWindow(parent.get(), QStringLiteral("已保存"), 2, true, 0);
  ASSERT_TRUE(toast());
  EXPECT_EQ(toast()->window()->geometry().center(), parent->frameGeometry().center());
  parent.reset();  // the toast window went with it; the toast still ends in time
  clock_.advance(1.4);
  EXPECT_FALSE(toast());
}

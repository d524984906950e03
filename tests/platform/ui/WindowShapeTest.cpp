#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/WindowShape.h"

namespace {

// A window's painted shape is taken by rendering its content; rendering the content of a
// hidden or unmapped window makes Qt deliver the window's pending resize, which asks for the
// shape again from inside. It is taken once, at the window's size, and the program goes on.
TEST(WindowShape, APaintedShapeIsTakenOnceWhenAResizeComesWhileHidden) {
  for (const bool withLayout : {false, true}) {
    SCOPED_TRACE(withLayout ? "content in a layout" : "content placed by hand");
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    auto* content = new QLabel(QStringLiteral("00:03"), &window);
    content->setAutoFillBackground(true);
    if (withLayout) {
      auto* layout = new QVBoxLayout(&window);
      layout->setContentsMargins(4, 4, 4, 4);
      layout->addWidget(content);
    } else {
      content->setGeometry(4, 4, 60, 20);
    }
    window.resize(68, 28);
    platform::keepShapeWithoutCompositor(&window, nullptr);
    window.show();
    QApplication::processEvents();
    ASSERT_FALSE(platform::compositorRunning());
    const QRegion mask = window.mask();
    EXPECT_TRUE(mask.contains(QPoint(30, 14))) << "the content is kept";
    EXPECT_FALSE(mask.contains(QPoint(1, 1))) << "the clear margin is cut away";
    // Hidden and sized again: Qt holds that resize until the window shows. A resize the
    // window system reports late (a busy machine) comes in meanwhile.
    window.hide();
    window.resize(90, 40);
    QResizeEvent late(QSize(90, 40), QSize(68, 28));
    QApplication::sendEvent(&window, &late);
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(window.mask().contains(QPoint(30, 14)));
    EXPECT_FALSE(window.mask().contains(QPoint(88, 38))) << "taken again at the new size";
  }
}

}  // namespace

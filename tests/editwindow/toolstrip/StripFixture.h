#pragma once
// The tool strip inside a real edit window, offscreen: clicks go through the window system
// path at points of the strip's views, and the manual clock runs the slides and the delayed
// outside-click handling.
#include <QTest>

#include "editwindow/main/EditWindowFixture.h"
#include "editwindow/toolstrip/Toolbar.h"

namespace striptest {

class StripTest : public edittest::EditWindowTest {
 protected:
  void SetUp() override {
    EditWindowTest::SetUp();
    controller = open(edittest::testImage(QSizeF(400, 300)));
    strip = controller->toolbar();
    panel = controller->editView()->panel();
    ASSERT_NE(strip, nullptr);
    (void)QTest::qWaitForWindowExposed(controller->window());
    openEvents = events;
    events.clear();
  }

  // The Qt position of a point of a view.
  QPoint qtPoint(const platform::View* view, const QPointF& local) const {
    const QPointF w = view->convertPointToView(local, nullptr);
    return QPoint(qRound(w.x()), qRound(controller->window()->height() - w.y()));
  }
  QPointF middle(const platform::View* view) const { return view->bounds().center(); }

  void press(const platform::View* view, QPointF at = QPointF(-1, -1)) {
    QTest::mousePress(controller->window()->windowHandle(), Qt::LeftButton, {},
                      qtPoint(view, at.x() < 0 ? middle(view) : at));
  }
  void release(const platform::View* view, QPointF at = QPointF(-1, -1)) {
    QTest::mouseRelease(controller->window()->windowHandle(), Qt::LeftButton, {},
                        qtPoint(view, at.x() < 0 ? middle(view) : at));
  }
  // A click, then the slides and the delayed outside-click handling run out.
  void click(const platform::View* view, QPointF at = QPointF(-1, -1)) {
    press(view, at);
    release(view, at);
    settle();
  }
  void settle() { clock.advance(0.5); }

  QStringList eventNames() const {
    QStringList out;
    for (const auto& e : events) out << (e.label.isEmpty() ? e.name : e.name + "/" + e.label);
    return out;
  }

  EditWindowController* controller = nullptr;
  Toolbar* strip = nullptr;
  EditablePanel* panel = nullptr;
  QList<platform::analytics::Event> openEvents;
};

}  // namespace striptest

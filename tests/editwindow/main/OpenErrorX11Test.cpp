// The alert that tells why files would not open, on a real window manager: a refusal that
// joins an alert already shown brings it to the front, however many windows opened since.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

#include "editwindow/ImageFileOpener.h"

namespace {

// A list of windows the window manager publishes on the root.
QList<xcb_window_t> rootWindows(const char* property) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  QList<xcb_window_t> out;
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return out;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(property)), property), nullptr);
  if (atom && atom->atom != XCB_ATOM_NONE) {
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (p) {
      const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(p));
      for (int i = 0; i < xcb_get_property_value_length(p) / 4; ++i) out << ids[i];
      free(p);
    }
  }
  free(atom);
  xcb_disconnect(c);
  return out;
}

// The managed windows from bottom to top.
bool onTop(QWidget* w) {
  const QList<xcb_window_t> order = rootWindows("_NET_CLIENT_LIST_STACKING");
  return !order.isEmpty() && order.last() == xcb_window_t(w->winId());
}

bool focused(QWidget* w) { return rootWindows("_NET_ACTIVE_WINDOW") == QList<xcb_window_t>{xcb_window_t(w->winId())}; }

QMessageBox* openErrorBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "kavroOpenFileError" && w->isVisible()) return qobject_cast<QMessageBox*>(w);
  return nullptr;
}

}  // namespace

TEST(OpenErrorX11Test, ARefusalJoiningAnAlertBehindAnotherWindowBringsItToTheFront) {
  ImageFileOpener::showOpenError("/tmp/first.jpg", ImageFileOpener::Failure::Damaged);
  QPointer<QMessageBox> box = openErrorBox();
  ASSERT_TRUE(box);
  ASSERT_TRUE(QTest::qWaitFor([&] { return onTop(box); }, 10000)) << "the alert never showed on top";

  // An editor (any window) opens over it.
  QWidget other;
  other.setGeometry(box->geometry().adjusted(-100, -100, 100, 100));
  other.show();
  other.raise();
  other.activateWindow();
  // The user works in it: the window manager lets a window of the same program come forward.
  ASSERT_TRUE(QTest::qWaitFor([&] { return onTop(&other) && focused(&other); }, 10000))
      << "the other window never went over it";

  ImageFileOpener::showOpenError("/tmp/second.tiff", ImageFileOpener::Failure::NoSuchFile);
  EXPECT_EQ(openErrorBox(), box.data()) << "one alert for both";
  EXPECT_EQ(box->text(), QStringLiteral("无法打开 2 个文件。"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return onTop(box); }, 10000)) << "the alert stayed behind the other window";
  delete box.data();
}

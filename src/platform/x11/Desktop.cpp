#include "platform/x11/Desktop.h"

#include <atomic>

#include "platform/foundation/Dispatch.h"
#include "platform/x11/X11Desktop.h"

namespace platform {

namespace {
std::atomic<Desktop*> installed{nullptr};
}

Desktop::~Desktop() = default;
WindowChangeWatch::~WindowChangeWatch() = default;

std::unique_ptr<WindowChangeWatch> Desktop::watchWindow(quint32) { return nullptr; }

Desktop& Desktop::current() {
  if (Desktop* d = installed.load()) return *d;
  return x11::X11Desktop::shared();
}

void Desktop::setCurrent(Desktop* desktop) { installed.store(desktop); }

void Desktop::prepare() {
  dispatch::globalQueue(dispatch::Priority::Default).async([] { x11::X11Desktop::shared(); });
}

void DisplayInfo::setBounds(const QRectF& listBounds, double firstDisplayHeight) {
  bounds = listBounds;
  frame = QRectF(listBounds.x(), firstDisplayHeight - listBounds.y() - listBounds.height(),
                 listBounds.width(), listBounds.height());
}

}  // namespace platform

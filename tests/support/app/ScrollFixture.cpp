// A program with a known tall document in a scroll area, for the accessibility and scroll-capture
// tests: a 3000-pixel page of distinct rows in a 500-pixel area with a vertical bar only, no frame.
// Arguments: x y [document.png [area height [kind]]]. The kind changes the area:
//   page      the tall page under a bar that scrolls it (the default);
//   short     a 300-pixel page: it fits, and the bar stands with nothing to move;
//   barless   the short page with no bar shown;
//   disabled  the tall page under a bar that is switched off;
//   still     the tall page under a bar that moves but leaves the page where it is;
//   changing  the tall page, scrolled, but tinted by where it stands: it never moves as a block.
// It writes the page as it paints it to document.png, then prints the area in root pixels,
// the page's width and height, and "ready"; each input line answers with the vertical bar's
// value, minimum and maximum.
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kPageWidth = 400, kPageHeight = 3000, kShortPageHeight = 300, kAreaHeight = 500;

// Every row differs from its neighbours, so a row taken from the wrong place shows.
QImage makePage(int height) {
  QImage page(kPageWidth, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(page.scanLine(y));
    for (int x = 0; x < kPageWidth; ++x) line[x] = qRgb((x * 7 + y) & 255, (y * 5 / 16) & 255, (x ^ y) & 255);
  }
  return page;
}

class Page : public QWidget {
 public:
  explicit Page(QImage image) : image_(std::move(image)) { setFixedSize(image_.size()); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.drawImage(e->rect(), image_, e->rect());
    if (tint_ >= 0) p.fillRect(e->rect(), QColor::fromHsv(tint_ * 47 % 360, 255, 255, 90));
  }

 public:
  void tintFor(int value) {
    tint_ = value;
    update();
  }

 private:
  QImage image_;
  int tint_ = -1;
};

// A scroll area whose bar moves without moving what it shows.
class StillArea : public QScrollArea {
 protected:
  void scrollContentsBy(int, int) override {}
};

// A scroll area whose page changes its look at every move.
class ChangingArea : public QScrollArea {
 protected:
  void scrollContentsBy(int dx, int dy) override {
    QScrollArea::scrollContentsBy(dx, dy);
    static_cast<Page*>(widget())->tintFor(verticalScrollBar()->value());
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  QApplication app(argc, argv);
  const int x = argc > 2 ? std::atoi(argv[1]) : 200, y = argc > 2 ? std::atoi(argv[2]) : 150;
  const char* kind = argc > 5 ? argv[5] : "page";
  const bool shortPage = !std::strcmp(kind, "short") || !std::strcmp(kind, "barless");
  const QImage image = makePage(shortPage ? kShortPageHeight : kPageHeight);
  if (argc > 3 && !image.save(QString::fromLocal8Bit(argv[3]))) return 2;

  QWidget window;
  window.setWindowTitle("scroll fixture");
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  QScrollArea* area = !std::strcmp(kind, "still")      ? new StillArea
                      : !std::strcmp(kind, "changing") ? static_cast<QScrollArea*>(new ChangingArea)
                                                       : new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setVerticalScrollBarPolicy(!std::strcmp(kind, "barless") ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(new Page(image));
  if (!std::strcmp(kind, "disabled")) area->verticalScrollBar()->setEnabled(false);
  layout->addWidget(area);
  const int areaHeight = argc > 4 ? std::atoi(argv[4]) : kAreaHeight;
  window.setFixedSize(kPageWidth + area->verticalScrollBar()->sizeHint().width(), areaHeight);
  window.move(x, y);
  window.show();

  QTimer::singleShot(300, [&] {
    const QRect r(area->mapToGlobal(QPoint(0, 0)), area->size());
    std::printf("area %d %d %d %d\npage %d %d\nready\n", r.x(), r.y(), r.width(), r.height(), image.width(),
                image.height());
    std::fflush(stdout);
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
      app.quit();
      return;
    }
    QScrollBar* bar = area->verticalScrollBar();
    std::printf("value %d %d %d\n", bar->value(), bar->minimum(), bar->maximum());
    std::fflush(stdout);
  });
  return app.exec();
}

// A program with one of the toolkit's own scrolling widgets, filled several times taller than
// its view, for the scroll-capture tests: the widgets people scroll, as an ordinary program
// builds them (frame, scroll mode and all defaults left alone, but for a vertical bar always
// shown and none across).
// Arguments: x y content.png kind, the kind one of
//   text       a QTextEdit of 300 lines;
//   plaintext  a QPlainTextEdit of 300 lines;
//   list       a QListWidget of 200 rows;
//   shortlist  a QListWidget of 10 rows, all shown;
//   disabledlist  a QListWidget of 200 rows, switched off;
//   tree       a QTreeWidget of 40 parents with 4 children each, expanded, with its header;
//   table      a QTableWidget of 200 rows and 3 columns, with both headers;
//   widetable  a QTableWidget of 200 rows and 12 columns, wider than its view, with a bar
//              across always shown (its value is the answer to a line "across");
//   area       a QScrollArea around a tall column of labels;
//   fixedarea  the same, keeping the column's own width (narrower than the view: the middle
//              of the view is beside it).
// The item views have a current item (the sixth row) and a selection (the sixth and eighth
// rows' first cells) of their own, drawn alike on the screen and in the picture.
// It writes the widget's whole content, drawn by the widget itself at its full height, to
// content.png: from the widget's top left (its frame included) to the content's right edge and
// to its end (below the end, a view that scrolls by lines or rows shows what is left of its
// last page). Then it prints the widget in root pixels and "ready"; each input line answers
// with the vertical bar's value, minimum and maximum (after setting it, for a line "set N"),
// but a line "items", which answers with an item view's current cell and its selected cells
// ("items 5,0 5,0;7,0").
#include <QApplication>
#include <QItemSelectionModel>
#include <QPalette>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

// The bottom of the last line in viewport pixels: the edit keeps it to itself.
class PlainEdit : public QPlainTextEdit {
 public:
  int contentBottom() const {
    return int(std::ceil(blockBoundingGeometry(document()->lastBlock()).translated(contentOffset()).bottom()));
  }
};

constexpr int kWidth = 420, kHeight = 400;

QString lineText(int i) {
  return QStringLiteral("Line %1: the quick brown fox jumps over the lazy dog %2").arg(i + 1).arg(QString(i % 7 + 1, QChar('#')));
}

// The current item and the selection the test expects to find unchanged.
void markItems(QAbstractItemView* view) {
  QAbstractItemModel* model = view->model();
  view->selectionModel()->setCurrentIndex(model->index(5, 0), QItemSelectionModel::NoUpdate);
  view->selectionModel()->select(model->index(5, 0), QItemSelectionModel::Select);
  view->selectionModel()->select(model->index(7, 0), QItemSelectionModel::Select);
  // Without the keyboard's focus the current item has no focus frame, which the twin drawn
  // off the screen would lack.
  view->setFocusPolicy(Qt::NoFocus);
}

QString itemState(QAbstractItemView* view) {
  const QModelIndex current = view->selectionModel()->currentIndex();
  QModelIndexList selected = view->selectionModel()->selectedIndexes();
  std::sort(selected.begin(), selected.end());
  QStringList cells;
  for (const QModelIndex& i : selected) cells << QStringLiteral("%1,%2").arg(i.row()).arg(i.column());
  return QStringLiteral("items %1,%2 %3").arg(current.row()).arg(current.column()).arg(cells.join(';'));
}

QAbstractScrollArea* makeUnmarked(const char* kind);

// Builds the widget of a kind, filled; null for an unknown kind.
QAbstractScrollArea* make(const char* kind) {
  QAbstractScrollArea* w = makeUnmarked(kind);
  if (auto* view = dynamic_cast<QAbstractItemView*>(w)) markItems(view);
  return w;
}

QAbstractScrollArea* makeUnmarked(const char* kind) {
  if (!std::strcmp(kind, "text") || !std::strcmp(kind, "plaintext")) {
    QStringList lines;
    for (int i = 0; i < 300; ++i) lines << lineText(i);
    QAbstractScrollArea* w;
    if (!std::strcmp(kind, "text")) {
      auto* edit = new QTextEdit;
      edit->setPlainText(lines.join('\n'));
      edit->setLineWrapMode(QTextEdit::NoWrap);
      edit->setReadOnly(true);
      w = edit;
    } else {
      auto* edit = new PlainEdit;
      edit->setPlainText(lines.join('\n'));
      edit->setLineWrapMode(QPlainTextEdit::NoWrap);
      edit->setReadOnly(true);
      w = edit;
    }
    return w;
  }
  if (!std::strcmp(kind, "list") || !std::strcmp(kind, "shortlist") || !std::strcmp(kind, "disabledlist")) {
    auto* list = new QListWidget;
    const int rows = std::strcmp(kind, "shortlist") ? 200 : 10;
    for (int i = 0; i < rows; ++i) list->addItem(QStringLiteral("Row %1 of the list").arg(i + 1));
    list->setEnabled(std::strcmp(kind, "disabledlist") != 0);
    return list;
  }
  if (!std::strcmp(kind, "tree")) {
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
    for (int i = 0; i < 40; ++i) {
      auto* parent = new QTreeWidgetItem(tree, {QStringLiteral("Folder %1").arg(i + 1), QString::number(i * 4)});
      for (int j = 0; j < 4; ++j)
        new QTreeWidgetItem(parent, {QStringLiteral("File %1.%2").arg(i + 1).arg(j + 1), QString::number(j * 100 + i)});
    }
    tree->expandAll();
    return tree;
  }
  if (!std::strcmp(kind, "widetable")) {
    auto* table = new QTableWidget(200, 12);
    for (int r = 0; r < 200; ++r)
      for (int c = 0; c < 12; ++c) table->setItem(r, c, new QTableWidgetItem(QStringLiteral("r%1 c%2").arg(r + 1).arg(c + 1)));
    return table;
  }
  if (!std::strcmp(kind, "table")) {
    auto* table = new QTableWidget(200, 3);
    table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Count"), QStringLiteral("Note")});
    for (int r = 0; r < 200; ++r)
      for (int c = 0; c < 3; ++c) table->setItem(r, c, new QTableWidgetItem(QStringLiteral("r%1 c%2").arg(r + 1).arg(c + 1)));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return table;
  }
  if (!std::strcmp(kind, "area") || !std::strcmp(kind, "fixedarea")) {
    const bool fixed = kind[0] == 'f';
    auto* area = new QScrollArea;
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    for (int i = 0; i < 60; ++i)
      layout->addWidget(new QLabel(fixed ? QStringLiteral("Label %1").arg(i + 1) : QStringLiteral("Label %1 in a scroll area").arg(i + 1)));
    area->setWidget(column);
    area->setWidgetResizable(!fixed);
    return area;
  }
  return nullptr;
}

// The widget's whole content as it draws it: a twin of it, never on the screen, as wide as the
// shown one and tall enough that nothing scrolls, drawn into an image.
QImage wholeContent(const char* kind, QAbstractScrollArea* shown) {
  QAbstractScrollArea* twin = make(kind);
  twin->setAttribute(Qt::WA_DontShowOnScreen);
  twin->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  twin->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int chrome = shown->height() - shown->viewport()->height();
  const QScrollBar* bar = shown->verticalScrollBar();
  // A bar that counts pixels spans the content less one view; one that counts lines or rows
  // does not, and that twin grows until it has nothing left to scroll.
  const bool pixels = bar->pageStep() == shown->viewport()->height();
  twin->resize(shown->viewport()->width() + (shown->width() - shown->viewport()->width() - bar->width()),
               pixels ? bar->maximum() + bar->pageStep() + chrome : shown->height());
  twin->show();
  QApplication::processEvents();
  for (int i = 0; i < 16 && !pixels && twin->verticalScrollBar()->maximum() > 0; ++i) {
    twin->resize(twin->width(), twin->height() * 2);
    QApplication::processEvents();
  }
  const QImage image = twin->grab().toImage();
  const QRect viewport = twin->viewport()->geometry();
  int bottom = viewport.bottom() + 1;
  if (auto* edit = dynamic_cast<PlainEdit*>(twin)) bottom = viewport.top() + edit->contentBottom();
  if (auto* view = dynamic_cast<QAbstractItemView*>(twin)) {
    // Rows and headers end where the last row does.
    QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
    if (auto* tree = dynamic_cast<QTreeView*>(twin))
      while (tree->model()->rowCount(last) > 0) last = tree->model()->index(tree->model()->rowCount(last) - 1, 0, last);
    bottom = viewport.top() + view->visualRect(last).bottom() + 1;
  }
  const QImage content = image.copy(0, 0, viewport.right() + 1, bottom);
  delete twin;
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  QApplication app(argc, argv);
  if (argc < 5) return 2;
  // The selection looks the same whether the window is active or not, on the screen and off.
  QPalette palette = QApplication::palette();
  for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  QApplication::setPalette(palette);
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const char* kind = argv[4];
  QAbstractScrollArea* widget = make(kind);
  if (!widget) return 2;
  widget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  widget->setHorizontalScrollBarPolicy(std::strcmp(kind, "widetable") ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);

  QWidget window;
  window.setWindowTitle(QStringLiteral("widget scroll fixture"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(widget);
  window.setFixedSize(kWidth, kHeight);
  window.move(x, y);
  window.show();

  QTimer::singleShot(300, [&] {
    if (!wholeContent(kind, widget).save(QString::fromLocal8Bit(argv[3]))) {
      app.exit(3);
      return;
    }
    const QRect r(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    std::printf("area %d %d %d %d\nready\n", r.x(), r.y(), r.width(), r.height());
    std::fflush(stdout);
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
      app.quit();
      return;
    }
    if (!std::strncmp(line, "items", 5)) {
      auto* view = dynamic_cast<QAbstractItemView*>(widget);
      std::printf("%s\n", view ? qPrintable(itemState(view)) : "items none");
      std::fflush(stdout);
      return;
    }
    if (!std::strncmp(line, "across", 6)) {
      QScrollBar* across = widget->horizontalScrollBar();
      std::printf("value %d %d %d\n", across->value(), across->minimum(), across->maximum());
      std::fflush(stdout);
      return;
    }
    QScrollBar* bar = widget->verticalScrollBar();
    if (!std::strncmp(line, "set ", 4)) {
      bar->setValue(std::atoi(line + 4));
      widget->viewport()->repaint();
    }
    std::printf("value %d %d %d\n", bar->value(), bar->minimum(), bar->maximum());
    std::fflush(stdout);
  });
  return app.exec();
}

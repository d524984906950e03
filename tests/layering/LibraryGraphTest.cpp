// Reads the graph of our libraries that configuring writes (each library with the targets it
// links) and checks that the layers point one way.
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>

namespace {

using Graph = QMap<QString, QStringList>;

// Edges only among our own libraries; Qt and system libraries are left out.
Graph readGraph() {
  QFile file(QStringLiteral(KAVRO_LIBRARY_GRAPH));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << KAVRO_LIBRARY_GRAPH;
  Graph all;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    all[line.left(colon)] = line.mid(colon + 1).split(' ', Qt::SkipEmptyParts);
  }
  Graph ours;
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    QStringList deps;
    for (const QString& d : it.value())
      if (all.contains(d) && !deps.contains(d)) deps << d;
    ours[it.key()] = deps;
  }
  return ours;
}

// A path that comes back to its start, or empty.
QStringList findCycle(const Graph& g) {
  QMap<QString, int> state;  // 1 on the current path, 2 finished
  QStringList path;
  std::function<bool(const QString&)> visit = [&](const QString& n) {
    state[n] = 1;
    path << n;
    for (const QString& d : g.value(n)) {
      if (state.value(d) == 1) {
        path << d;
        return true;
      }
      if (state.value(d) == 0 && visit(d)) return true;
    }
    state[n] = 2;
    path.removeLast();
    return false;
  };
  for (auto it = g.cbegin(); it != g.cend(); ++it)
    if (state.value(it.key()) == 0 && visit(it.key())) return path;
  return {};
}

QSet<QString> reachable(const Graph& g, const QString& from) {
  QSet<QString> seen;
  QStringList todo{from};
  while (!todo.isEmpty()) {
    for (const QString& d : g.value(todo.takeLast()))
      if (!seen.contains(d)) {
        seen.insert(d);
        todo << d;
      }
  }
  return seen;
}

}  // namespace

TEST(LibraryGraph, HasNoCycle) {
  const Graph g = readGraph();
  // The graph really is the program's: the shell reaches the capture and the edit window.
  ASSERT_TRUE(reachable(g, "kavro_shell").contains("kavro_capture"));
  ASSERT_TRUE(reachable(g, "kavro_shell").contains("kavro_editwindow"));
  const QStringList cycle = findCycle(g);
  EXPECT_TRUE(cycle.isEmpty()) << qPrintable(cycle.join(" -> "));
}

TEST(LibraryGraph, LowerLayersLinkNoHigherOne) {
  const Graph g = readGraph();
  const QStringList window = {"kavro_shell", "kavro_editwindow", "kavro_editwindow_widgets"};
  const QMap<QString, QStringList> above = {
      {"kavro_capture", window},    {"kavro_canvas", window},   {"kavro_items", window},
      {"kavro_items_text", window}, {"kavro_settings", window}, {"kavro_base", window},
      {"kavro_stickers", window},   {"kavro_share", window},
  };
  for (auto it = above.cbegin(); it != above.cend(); ++it) {
    ASSERT_TRUE(g.contains(it.key())) << qPrintable(it.key());
    const QSet<QString> reached = reachable(g, it.key());
    for (const QString& high : it.value())
      EXPECT_FALSE(reached.contains(high)) << qPrintable(it.key() + " -> " + high);
  }
  for (auto it = g.cbegin(); it != g.cend(); ++it) {
    if (!it.key().startsWith("platform_")) continue;
    for (const QString& d : reachable(g, it.key()))
      EXPECT_TRUE(d.startsWith("platform_")) << qPrintable(it.key() + " -> " + d);
  }
}

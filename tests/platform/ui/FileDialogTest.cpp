// The program's file dialog as a user first sees it: at its own size, every size, kind and
// date of the list and every place of the side bar shown whole, the places named as the
// user's folders; and the folder it opens in when the one asked for is gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QFile>
#include <QHeaderView>
#include <QListView>
#include <QRegularExpression>
#include <QTreeView>

#include "platform/ui/Application.h"
#include "platform/ui/FileDialog.h"
#include "support/TestEnvironment.h"
#include "support/X11Driving.h"

namespace {

void writeFile(const QString& path, qint64 size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(file.resize(size));  // sparse beyond what is written
}

// The texts a view shows cut ("870…KB"): what its delegate needs is wider than the cell.
QStringList cutTexts(QAbstractItemView* view, const QModelIndex& root, int firstColumn) {
  QStringList cut;
  const QAbstractItemModel* model = view->model();
  for (int row = 0; row < model->rowCount(root); ++row)
    for (int column = firstColumn; column < model->columnCount(root); ++column) {
      const QModelIndex index = model->index(row, column, root);
      if (auto* tree = qobject_cast<QTreeView*>(view); tree && tree->isColumnHidden(column)) continue;
      const int needed = view->sizeHintForIndex(index).width();
      const int shown = std::min(view->visualRect(index).right(), view->viewport()->width()) - view->visualRect(index).left();
      if (needed > shown + 1)
        cut << QStringLiteral("%1 (%2 of %3 px)").arg(index.data().toString()).arg(shown).arg(needed);
    }
  return cut;
}

}  // namespace

TEST(FileDialog, AtItsOwnSizeTheListAndThePlacesShowTheirTextsWholeAndNameTheUsersFolders) {
  ASSERT_TRUE(platform::Application::useProgramLanguageForStockTexts()) << "the toolkit's translations are missing";
  kavro::testing::IsolatedHome home;
  ASSERT_TRUE(home.isValid());
  // As on a first start: the toolkit keeps an earlier dialog's places in its settings, whose
  // file it found in the process's first home.
  QSettings(QSettings::UserScope, QStringLiteral("QtProject")).remove(QStringLiteral("FileDialog"));
  const QString h = home.path();
  for (const char* folder : {"Desktop", "Downloads", "Videos", "shots/Folder"}) QDir().mkpath(h + "/" + folder);
  // Documents is turned off (the home folder itself), Music is named but missing.
  QFile dirs(h + "/.config/user-dirs.dirs");
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
  dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
  dirs.close();
  // Sizes from bytes to gigabytes, and the widest kind a recording gets.
  writeFile(h + "/shots/clip.mp4", 891234);
  writeFile(h + "/shots/long.mov", 2300000000LL);
  writeFile(h + "/shots/tiny.gif", 633);

  platform::SaveDialog dialog(nullptr);
  dialog.setDirectory(h + "/shots");
  dialog.show();
  auto* list = dialog.findChild<QTreeView*>("treeView");
  auto* places = dialog.findChild<QListView*>("sidebar");
  ASSERT_TRUE(list && places);
  const QRegularExpression date("^\\d{4}/\\d{1,2}/\\d{1,2} \\d{2}:\\d{2}$");
  QStringList rows;
  const bool loaded = kavro::testing::waitUntil([&] {
    QApplication::processEvents();
    rows.clear();
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row) {
      QStringList cells;
      for (int column = 0; column < 4; ++column) cells << list->model()->index(row, column, root).data().toString();
      rows << cells.join(" | ");
    }
    // Kinds and dates come in the background, row by row.
    return rows.size() == 4 && !rows.filter("视频").isEmpty() &&
           std::all_of(rows.begin(), rows.end(), [&](const QString& r) { return date.match(r.section(" | ", 3)).hasMatch(); });
  });
  ASSERT_TRUE(loaded) << rows.join("\n").toStdString();
  EXPECT_FALSE(rows.filter(QRegularExpression("^clip\\.mp4 \\| 870\\.3 [kK]B \\| MPEG-4 视频 \\| ")).isEmpty()) << rows.join("\n").toStdString();
  EXPECT_FALSE(rows.filter(QRegularExpression("^long\\.mov \\| 2\\.1 GB \\| ")).isEmpty()) << rows.join("\n").toStdString();
  EXPECT_FALSE(rows.filter(QRegularExpression("^tiny\\.gif \\| 633 字节 \\| GIF 图像 \\| ")).isEmpty()) << rows.join("\n").toStdString();
  EXPECT_FALSE(rows.filter(QRegularExpression("^Folder \\|  \\| 文件夹 \\| ")).isEmpty()) << rows.join("\n").toStdString();
  QApplication::processEvents();
  EXPECT_EQ(cutTexts(list, list->rootIndex(), 1).join(", ").toStdString(), "");

  QStringList names;
  ASSERT_TRUE(kavro::testing::waitUntil([&] {
    QApplication::processEvents();
    names.clear();
    for (int row = 0; row < places->model()->rowCount(); ++row) names << places->model()->index(row, 0).data().toString();
    return names.contains(QString::fromUtf8(platform::kHomePlaceName));
  }));
  EXPECT_EQ(names.join(" ").toStdString(), "主文件夹 桌面 下载 视频 计算机");
  EXPECT_EQ(cutTexts(places, QModelIndex(), 0).join(", ").toStdString(), "");
}

TEST(FileDialog, OpensInTheNearestFolderThatStillExists) {
  kavro::testing::IsolatedHome home;
  ASSERT_TRUE(home.isValid());
  const QString h = home.path();
  QDir().mkpath(h + "/kept/inner");
  writeFile(h + "/kept/file.mp4", 10);
  struct Case {
    QString asked, shown;
  } cases[] = {
      {h + "/kept/inner", h + "/kept/inner"},
      {h + "/kept/gone/deeper", h + "/kept"},      // the saved folder was removed since
      {h + "/kept/file.mp4", h + "/kept"},         // a file where a folder was
      {"", h},
  };
  for (const Case& c : cases) {
    platform::SaveDialog dialog(nullptr);
    dialog.openIn(c.asked);
    EXPECT_EQ(QDir(dialog.directory()).canonicalPath().toStdString(), QDir(c.shown).canonicalPath().toStdString())
        << c.asked.toStdString();
  }
}

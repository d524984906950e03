#include "platform/ui/FileDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTreeView>
#include <QUrl>
#include <utility>
#include <vector>

#include "platform/foundation/Folders.h"

namespace platform {
namespace {

// The file system model formats sizes and dates in the system's locale and names folders in
// English whatever the translations: this view of it uses the program's.
class ProgramLanguageFileModel : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
      return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QFileInfo info = files->fileInfo(source);
    switch (index.column()) {
      case 1:
        // "870.3 kB": one decimal, in the units of 1024 users read in file managers.
        return info.isDir() ? QString() : QLocale().formattedDataSize(info.size(), 1, QLocale::DataSizeTraditionalFormat);
      case 2:
        return info.isDir() ? QStringLiteral("文件夹") : QIdentityProxyModel::data(index, role);
      default:
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    }
  }
};

struct Place {
  QString path;
  QString name;
};

// The side bar's places: the home folder and the user's folders that exist, by their names.
std::vector<Place> userPlaces() {
  const QString home = folders::home();
  std::vector<Place> places{{home, QString::fromUtf8(kHomePlaceName)}};
  const std::pair<QStandardPaths::StandardLocation, const char*> kFolders[] = {
      {QStandardPaths::DesktopLocation, "桌面"},   {QStandardPaths::DocumentsLocation, "文档"},
      {QStandardPaths::DownloadLocation, "下载"},  {QStandardPaths::PicturesLocation, "图片"},
      {QStandardPaths::MoviesLocation, "视频"},    {QStandardPaths::MusicLocation, "音乐"}};
  for (const auto& [location, name] : kFolders) {
    const QString path = QDir::cleanPath(QStandardPaths::writableLocation(location));
    // A folder the user's folder settings turn off is answered as the home folder itself.
    if (path.isEmpty() || QDir(path) == QDir(home) || !QFileInfo(path).isDir()) continue;
    places.push_back({path, QString::fromUtf8(name)});
  }
  return places;
}

// The side bar's model keeps its own names of places, taken from the folders' names and set
// again whenever a folder changes on disk: give the user's places their names after each, and
// keep the side bar wide enough for them.
void namePlaces(QAbstractItemView* sidebar, const std::vector<Place>& named) {
  QAbstractItemModel* places = sidebar->model();
  if (!places) return;
  // The role under which the side bar keeps each place's address.
  constexpr int kUrlRole = Qt::UserRole + 1;
  auto rename = [sidebar, places, named, busy = false]() mutable {
    if (busy) return;
    busy = true;
    for (int row = 0; row < places->rowCount(); ++row) {
      const QModelIndex place = places->index(row, 0);
      const QUrl url = place.data(kUrlRole).toUrl();
      if (!url.isLocalFile()) continue;
      for (const Place& p : named)
        if (QDir(url.toLocalFile()) == QDir(p.path) && place.data().toString() != p.name)
          places->setData(place, p.name, Qt::DisplayRole);
    }
    int widest = 0;
    for (int row = 0; row < places->rowCount(); ++row)
      widest = std::max(widest, sidebar->sizeHintForIndex(places->index(row, 0)).width());
    // Room for the frame and for a scroll bar, should the places outgrow the height.
    sidebar->setMinimumWidth(widest + 2 * sidebar->frameWidth() +
                             sidebar->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
    busy = false;
  };
  rename();
  // The side bar sets a place's values one by one: name it again once it is done.
  auto later = [sidebar, rename] { QMetaObject::invokeMethod(sidebar, rename, Qt::QueuedConnection); };
  QObject::connect(places, &QAbstractItemModel::dataChanged, sidebar, later);
  QObject::connect(places, &QAbstractItemModel::rowsInserted, sidebar, later);
  QObject::connect(places, &QAbstractItemModel::modelReset, sidebar, later);
}

// The home folder and the user's folders first, the whole computer after them, then places
// the user added.
void offerUserPlaces(QFileDialog* dialog, const std::vector<Place>& places) {
  QList<QUrl> urls;
  for (const Place& p : places) urls << QUrl::fromLocalFile(p.path);
  urls << QUrl(QStringLiteral("file:"));
  for (const QUrl& kept : dialog->sidebarUrls()) {
    const bool known = std::any_of(urls.begin(), urls.end(), [&](const QUrl& u) {
      return u == kept || (u.isLocalFile() && kept.isLocalFile() && QDir(u.toLocalFile()) == QDir(kept.toLocalFile()));
    });
    if (!known) urls << kept;
  }
  dialog->setSidebarUrls(urls);
}

// The toolkit sizes the list's columns for English samples ("128.88 GB", "10/29/81 02:02PM"):
// size, kind and date take what their texts need, the name what is left.
void fitColumns(QFileDialog* dialog) {
  auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!list) return;
  QHeaderView* header = list->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < header->count(); ++column)
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

}  // namespace

void useProgramLanguage(QFileDialog* dialog) {
  // A desktop's own dialog (where there is one) speaks the desktop's language; this is for
  // the toolkit's.
  if (!dialog) return;
  dialog->setProxyModel(new ProgramLanguageFileModel(dialog));
  const std::vector<Place> places = userPlaces();
  offerUserPlaces(dialog, places);
  if (auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
    // Its rows are as high as the first place's: icons of the theme's larger sizes were cut.
    const int icon = sidebar->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, sidebar);
    sidebar->setIconSize(QSize(icon, icon));
    namePlaces(sidebar, places);
  }
  fitColumns(dialog);
}

SaveDialog::SaveDialog(QWidget* parent) : QFileDialog(parent) {
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  setWindowTitle(QStringLiteral("保存"));
  useProgramLanguage(this);
}

void SaveDialog::setAccessory(QWidget* accessory, QComboBox* chooser) {
  chooser_ = chooser;
  if (chooser) connect(chooser, &QComboBox::currentIndexChanged, this, [this] { formatChosen(); });
  auto* grid = qobject_cast<QGridLayout*>(layout());
  auto* stockLabel = findChild<QLabel*>(QStringLiteral("fileTypeLabel"));
  auto* stockCombo = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  if (!grid) {
    accessory->setParent(this);
    return;
  }
  // One chooser: the accessory's, whose choice also sets the dialog's filter.
  int row = grid->rowCount(), column = 0, columns = grid->columnCount();
  if (stockLabel && stockCombo && grid->indexOf(stockLabel) >= 0 && grid->indexOf(stockCombo) >= 0) {
    int span = 1, comboRow = 0, comboColumn = 0, comboColumns = 1;
    grid->getItemPosition(grid->indexOf(stockLabel), &row, &column, &span, &span);
    grid->getItemPosition(grid->indexOf(stockCombo), &comboRow, &comboColumn, &span, &comboColumns);
    columns = comboColumn + comboColumns - column;
    for (QWidget* stock : {static_cast<QWidget*>(stockLabel), static_cast<QWidget*>(stockCombo)}) {
      grid->removeWidget(stock);
      stock->hide();
    }
  }
  grid->addWidget(accessory, row, column, 1, columns, Qt::AlignHCenter);
}

void SaveDialog::setProposedName(const QString& name) {
  proposedName_ = name;
  selectFile(name);
}

void SaveDialog::openIn(const QString& folder) {
  QString shown = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
  while (!shown.isEmpty() && !QFileInfo(shown).isDir()) {
    const QString parent = QFileInfo(shown).path();
    shown = parent == shown ? QString() : parent;
  }
  setDirectory(shown.isEmpty() ? folders::home() : shown);
}

void SaveDialog::formatChosen() {
  if (!chooser_) return;
  auto* nameField = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!nameField) return;
  const QString chosen = chooser_->currentText();
  const QString typed = nameField->text();
  const QString suffix = QFileInfo(typed).suffix();
  if (chosen.isEmpty() || suffix.compare(chosen, Qt::CaseInsensitive) == 0 ||
      chooser_->findText(suffix, Qt::MatchFixedString) < 0)
    return;
  nameField->setText(typed.left(typed.size() - suffix.size()) + chosen);
  if (QFileInfo(proposedName_).suffix().compare(suffix, Qt::CaseInsensitive) == 0)
    proposedName_ = proposedName_.left(proposedName_.size() - suffix.size()) + chosen;
}

void SaveDialog::accept() {
  // A folder's name goes into the folder. The dialog itself tells folders from files by the
  // working directory of the program, not by the folder it shows, and would write
  // "<folder>.jpg" beside it.
  if (auto* nameField = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    const QString typed = nameField->text();
    const QFileInfo target(QDir(directory()).absoluteFilePath(typed));
    if (!typed.isEmpty() && target.isDir()) {
      setDirectory(target.absoluteFilePath());
      nameField->setText(proposedName_);
      return;
    }
  }
  if (chooser_) {
    // A typed extension of an offered format picks that format: "name.png" is a PNG file,
    // not "name.png.jpg" in JPEG.
    const QString typedSuffix = QFileInfo(selectedFiles().value(0)).suffix();
    const int offered = typedSuffix.isEmpty() ? -1 : chooser_->findText(typedSuffix, Qt::MatchFixedString);
    if (offered >= 0 && offered != chooser_->currentIndex()) {
      chooser_->setCurrentIndex(offered);
      emit chooser_->activated(offered);  // as if the user had picked it
    }
    const QString file = selectedFiles().value(0);
    const QString extension = "." + chooser_->currentText();
    if (!file.isEmpty() && !chooser_->currentText().isEmpty() && !file.endsWith(extension, Qt::CaseInsensitive))
      selectFile(file + extension);
  }
  QFileDialog::accept();
}

}  // namespace platform

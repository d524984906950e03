#include "platform/ui/FileDialogLanguage.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QUrl>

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
        return info.isDir() ? QString() : QLocale().formattedDataSize(info.size());
      case 2:
        return info.isDir() ? QStringLiteral("文件夹") : QIdentityProxyModel::data(index, role);
      default:
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    }
  }
};

// The side bar's model keeps its own names of places, taken from the folders' names and set
// again whenever the folder changes on disk: give the home folder its name after each.
void namePlaces(QAbstractItemView* sidebar) {
  QAbstractItemModel* places = sidebar->model();
  if (!places) return;
  // The role under which the side bar keeps each place's address.
  constexpr int kUrlRole = Qt::UserRole + 1;
  auto rename = [places, busy = false]() mutable {
    if (busy) return;
    busy = true;
    const QString home = QDir::homePath();
    for (int row = 0; row < places->rowCount(); ++row) {
      const QModelIndex place = places->index(row, 0);
      const QUrl url = place.data(kUrlRole).toUrl();
      if (url.isLocalFile() && QDir(url.toLocalFile()) == QDir(home) &&
          place.data().toString() != QString::fromUtf8(kHomePlaceName))
        places->setData(place, QString::fromUtf8(kHomePlaceName), Qt::DisplayRole);
    }
    busy = false;
  };
  rename();
  // The side bar sets a place's values one by one: name it again once it is done.
  auto later = [sidebar, rename] { QMetaObject::invokeMethod(sidebar, rename, Qt::QueuedConnection); };
  QObject::connect(places, &QAbstractItemModel::dataChanged, sidebar, later);
  QObject::connect(places, &QAbstractItemModel::rowsInserted, sidebar, later);
  QObject::connect(places, &QAbstractItemModel::modelReset, sidebar, later);
}

}  // namespace

void useProgramLanguage(QFileDialog* dialog) {
  // A desktop's own dialog (where there is one) speaks the desktop's language; this is for
  // the toolkit's.
  if (!dialog) return;
  dialog->setProxyModel(new ProgramLanguageFileModel(dialog));
  if (auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) namePlaces(sidebar);
}

}  // namespace platform

#pragma once
// The recordings folder ($XDG_DATA_HOME/Kavro/Record): raw recordings and intermediate export
// files, named by the time they were made. The folder (0700) and its files (0600) are the
// user's alone, whatever the umask.
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <mutex>

class ZRFileManager {
 public:
  static ZRFileManager* sharedInstance();

  // The folder's path; the folder is created when a name is first asked for.
  QString pathStored() const;
  // A new, empty private file in the folder: the time stamp, then the normalised extension. A
  // name that is taken (on disk, or handed out earlier in the same second) gets "-1", "-2"...
  // before the extension. The file is marked in use for as long as this process runs or the
  // file exists. Empty when the folder or the file cannot be made.
  QUrl uniqueURLWithExtension(const QString& extension);
  QString uniquePathStringWithExtension(const QString& extension);
  // "mp4", "mov" or "gif" when the lower-cased text contains one, else the lower-cased text.
  static QString formattedExtension(const QString& extension);
  // Removes every entry directly inside the folder, sub-folders included; always true.
  bool clearFiles();
  // Removes the files directly inside the folder that no running program marks in use: what
  // earlier runs left. The number removed.
  int clearUnusedFiles();

  // "YYYYMMDDHHmmss": week-based year, month, day of the year (three digits), hour, minute,
  // second.
  static QString timeStamp(const QDateTime& time);

  // Tests fix the clock; an empty function returns to the real one.
  void setClockForTesting(std::function<QDateTime()> clock);

 private:
  ZRFileManager() = default;
  std::mutex mutex_;
  std::function<QDateTime()> clock_;
  QString issuedStamp_;
  QSet<QString> issuedNames_;
};

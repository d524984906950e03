#pragma once
// The launch after a crash: raw dumps become crash-time records, with symbols read from the
// ELF files on disk, and the crash log text of the crash.
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

#include "crashreporter/DxlCrashData.h"

// Where frame addresses get their names. The reader asks once per frame; an implementation
// decides what that costs.
class DxlSymbolSource {
 public:
  virtual ~DxlSymbolSource() = default;
  // The function around fileOffset (an offset into the file at path, as mapped): "name +
  // offset"; empty when there is none.
  virtual QString symbolFor(const QString& path, quint64 fileOffset) = 0;
  // The file's GNU build id as 32 lower-case hex digits; empty when it has none.
  virtual QString buildId(const QString& path) = 0;
  // Names nothing and reads no file: a dump parsed on its own.
  static DxlSymbolSource* none();
};

// Reads each ELF file's symbol table once (a regular file, of bounded size and count) and
// answers every later frame of that file from memory.
class DxlElfSymbols : public DxlSymbolSource {
 public:
  DxlElfSymbols();
  ~DxlElfSymbols() override;
  QString symbolFor(const QString& path, quint64 fileOffset) override;
  QString buildId(const QString& path) override;
  // Files opened so far (each at most once).
  int filesLoaded() const;
  // The process-wide one, for reports made in this process.
  static DxlElfSymbols* shared();

  struct Module;

 private:
  std::shared_ptr<Module> module(const QString& path);
  mutable QMutex mutex_;
  QHash<QString, std::shared_ptr<Module>> modules_;
};

namespace dxlcrashdump {

// Raw dumps waiting in the folder, oldest first.
QStringList pendingDumps(const QString& folder);

struct ReadOptions {
  // Null: a fresh DxlElfSymbols for this dump.
  DxlSymbolSource* symbols = nullptr;
  // The reading gives up (false) once this has passed.
  QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever);
  // Frames kept per thread, and threads kept per dump.
  int maxFrames = 256;
  int maxThreads = 256;
};

// Fills data from one dump; false when the dump is not one (damaged, empty, foreign) or the
// deadline passed while reading it. why (optional) tells which.
bool read(const QByteArray& dump, DxlCrashData& data, const ReadOptions& options = {},
          QString* why = nullptr);

// Fills the scene of a report made in this process: the images, the threads' names, and
// the reporting call's frames from its return addresses.
bool fillFromThisProcess(const QList<quint64>& returnAddresses, DxlCrashData& data);

// Shorthands over the process-wide DxlElfSymbols.
QString symbolFor(const QString& path, quint64 fileOffset);
QString buildId(const QString& path);

// The crash log text, in the layout of a crash report, from the data and the run's facts.
QString writeCrashLog(const DxlCrashData& data);

}  // namespace dxlcrashdump

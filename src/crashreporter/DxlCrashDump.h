#pragma once
// The launch after a crash: raw dumps become crash-time records, with symbols read from the
// ELF files on disk, and the crash log text of the crash.
#include <QString>
#include <QStringList>
#include <optional>

#include "crashreporter/DxlCrashData.h"

namespace dxlcrashdump {

// Raw dumps waiting in the folder, oldest first.
QStringList pendingDumps(const QString& folder);
// Fills data from one dump; false when the dump is not one (damaged, empty, foreign).
bool read(const QByteArray& dump, DxlCrashData& data);

// Fills the scene of a report made in this process: the images, the threads' names, and
// the reporting call's frames from its return addresses.
bool fillFromThisProcess(const QList<quint64>& returnAddresses, DxlCrashData& data);

// The function around addr in the ELF file at path, addr being relative to where the file
// was mapped (file offset based): "name + offset"; empty when there is none.
QString symbolFor(const QString& path, quint64 fileOffset);
// The file's GNU build id as 32 lower-case hex digits; empty when it has none.
QString buildId(const QString& path);

// The crash log text, in the layout of a crash report, from the data and the run's facts.
QString writeCrashLog(const DxlCrashData& data);

}  // namespace dxlcrashdump

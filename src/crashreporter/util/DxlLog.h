#pragma once
// The reporter's log. One process-wide level: error lines show from 1 up, bug lines from 2,
// warnings from 3, information from 4; workflow lines always.
#include <QString>
#include <functional>

// 5 logs everything, 0 nothing but the workflow lines.
extern int dxlLogLevel;

namespace dxllog {

enum Level { Workflow = 0, Error = 1, Bug = 2, Warn = 3, Info = 4 };

// Writes line when the level allows it.
void write(Level level, const QString& line);
inline void error(const QString& line) { write(Error, line); }
inline void warn(const QString& line) { write(Warn, line); }
inline void info(const QString& line) { write(Info, line); }

// Tests see every line that passes the level; an empty function restores the system log.
void setSinkForTesting(std::function<void(const QString&)> sink);

}  // namespace dxllog

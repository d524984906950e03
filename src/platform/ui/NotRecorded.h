#pragma once
// Our windows in recordings: a window carrying the mark is left out of a recording's frames,
// whatever lies under it is recorded instead. Main thread.
class QWidget;

namespace platform {

// Marks the window's native window now and each time it is made again; lasts for its life.
void keepOutOfRecordings(QWidget* window);
// Every top-level window the application has or shows from now on carries the mark.
void keepEveryWindowOutOfRecordings();
// Windows made from now on are marked only when asked for; those marked keep their mark.
void stopMarkingEveryWindowForTesting();
// Whether the window's native window carries the mark on the X server (false without X).
bool isMarkedNotRecorded(const QWidget* window);

}  // namespace platform

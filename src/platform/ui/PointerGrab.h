#pragma once
// The pointer grab of a window of ours, as the X server answers it. Qt reports an XInput 2
// pointer grab as taken when the server refused it because another program holds the
// pointer (it checks the request for an error, not the grab's status), and the window then
// runs without the pointer. Main thread.
class QWindow;

namespace platform {

// Grabs the pointer for `window`, which is on screen. False while another program holds it:
// Qt's record of the grab is then left untouched, so a later call tries again.
bool grabPointer(QWindow* window);

}  // namespace platform

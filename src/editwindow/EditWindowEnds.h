#pragma once
// What the edit window reaches above its own layer: the program's open-image dialog, the
// recording library and the about window. The shell installs the program's own when it starts; with none
// installed "open" does nothing and a recording is refused. Main thread.
class EditWindowEnds {
 public:
  virtual ~EditWindowEnds() = default;

  // Null when none is installed.
  static EditWindowEnds* current();
  // Null uninstalls. The caller keeps ownership and outlives its installation.
  static void install(EditWindowEnds* ends);

  // Shows the open-image dialog (one at a time); the chosen picture comes in through the
  // edit window's way in.
  virtual void openImageFile() = 0;
  // Starts a screen recording; false when the library refuses.
  virtual bool startRecord() = 0;
  // Brings an open about window in front of other programs' windows when the editor comes up;
  // nothing when none is open.
  virtual void orderAboutWindowFront() {}
};

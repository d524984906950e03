#pragma once
// Global hot keys: passive key grabs on the root window of the X display.
//
// The centre talks to the X server over a connection of its own, watched by a socket notifier
// on the main thread. That keeps grab errors synchronous and ours alone (a grab that another
// program holds fails with BadAccess, which is how a combo is known to be taken), and it works
// whatever Qt platform the process runs on.
//
// X grabs belong to the whole process, so the centre keeps its own book of which hot key owns
// which grab: a combo one of our hot keys holds is refused to any other identifier, and taking
// one hot key away never releases a grab another still owns. Each combo is grabbed with the
// Caps Lock and Num Lock variants, so the locks do not switch hot keys off.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct xcb_connection_t;

namespace platform::x11 {

class HotKeyCenter : public QObject {
  Q_OBJECT
 public:
  using Action = std::function<void()>;

  static HotKeyCenter* sharedCenter();
  // Before the first sharedCenter(): the centre talks over `connection` (which it then owns)
  // instead of one of its own. It holds `grabs` on `root` (keycode << 16 | modifier mask, each
  // with its lock variants) from an earlier holder of the hot keys: registering the same
  // combos keeps them with no moment in between when a press reaches the focused window, and a
  // press that came meanwhile waits on the connection. releaseEarlyGrabs() lets go of the
  // rest. Too late (a centre exists), the connection is closed.
  static void adoptConnection(xcb_connection_t* connection, quint32 root, const QList<quint32>& grabs);
  // Drops the centre and all its grabs (tests).
  static void resetSharedCenterForTesting();

  // Connected to an X display.
  bool isAvailable() const;

  // Registers the hot key under the identifier, replacing what that identifier held before.
  // keysym: the X keysym of the key (letters in lower case). modifierFlags: Shift 0x20000,
  // Control 0x40000, Option (Alt) 0x80000, Command (Super) 0x100000; other bits are ignored.
  // False when there is no display, the keysym has no key on the current layout, another of
  // our hot keys holds the combo, or another program has grabbed it.
  bool registerHotKey(const QString& identifier, quint32 keysym, quint64 modifierFlags, Action action);
  // Unknown identifiers are ignored.
  void unregisterHotKey(const QString& identifier);
  bool isRegistered(const QString& identifier) const;
  QStringList identifiers() const;
  // Lets go of the adopted grabs that no hot key has registered since.
  void releaseEarlyGrabs();
  // Runs the action of the hot key registered under the identifier, as its press does; false
  // when there is none.
  bool perform(const QString& identifier);

  // Keeps the combos of the listed identifiers in `path` (EarlyHotKeys.h), for the launcher to
  // hold until the next start grabs them: written on a worker after each change, and only when
  // the file differs.
  void keepCombosIn(const QString& path, const QStringList& identifiers);

  // While suspended (a shortcut is being recorded) the grabs are released, so the keys reach
  // the focused window; the book stays, and resuming grabs everything again. A combo can still
  // be registered while suspended: it is tested against other programs' grabs and booked.
  void setSuspended(bool suspended);
  bool isSuspended() const { return suspended_; }

  // For a window of ours that holds the keyboard grab, which keeps passive grabs from firing:
  // a key press it received (X keycode and modifier state, as Qt's native scan code and
  // native modifiers give them). Runs the hot key's action and answers true when the press
  // is one of our hot keys.
  bool handleKeyPress(quint32 keycode, quint32 state);

  ~HotKeyCenter() override;

 private:
  HotKeyCenter();
  struct X;
  struct Registration {
    quint32 keysym = 0;
    quint64 flags = 0;
    Action action;
    QList<quint32> grabs;  // grab keys: keycode << 16 | modifier mask
  };

  void readEvents();
  void scheduleRead();
  void keyPressed(quint8 keycode, quint16 state, quint32 time, bool fromGrab);
  void keyboardMappingChanged();
  void combosChanged();
  void writeCombos();
  quint16 modifierMask(quint64 flags) const;
  QList<quint32> grabKeysFor(quint32 keysym, quint16 mods) const;
  bool grabAll(const QList<quint32>& keys);
  void ungrabAll(const QList<quint32>& keys);

  std::unique_ptr<X> x_;
  QHash<QString, Registration> book_;
  QHash<quint32, QString> owners_;
  bool suspended_ = false;
  QString combosPath_;
  QStringList keptIdentifiers_;
  bool combosWriteQueued_ = false;
  QList<quint32> earlyGrabs_;
};

}  // namespace platform::x11

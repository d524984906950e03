#include "platform/x11/HotKeyCenter.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <QDebug>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Folders.h"
#include "platform/x11/EarlyHotKeys.h"
#include "platform/x11/Connection.h"


namespace platform::x11 {

namespace {

constexpr quint64 kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;
constexpr quint32 kNumLockKeysym = 0xff7f, kAltLKeysym = 0xffe9, kSuperLKeysym = 0xffeb;

std::mutex g_mutex;
HotKeyCenter* g_center = nullptr;
// A connection handed over before the centre was made, with the grabs on it (under g_mutex).
struct Adopted {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  QList<quint32> grabs;
} g_adopted;

// The combos file's writes, on workers: only the newest one is written.
std::mutex g_combosMutex;
quint64 g_combosGeneration = 0;

quint32 grabKey(quint8 keycode, quint16 mods) { return quint32(keycode) << 16 | mods; }
quint8 keycodeOf(quint32 key) { return quint8(key >> 16); }
quint16 modsOf(quint32 key) { return quint16(key & 0xffff); }

}  // namespace

struct HotKeyCenter::X {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  xcb_key_symbols_t* syms = nullptr;
  QSocketNotifier* notifier = nullptr;
  quint16 numLock = 0, alt = XCB_MOD_MASK_1, super = XCB_MOD_MASK_4;
  // Keys whose press fired and that are not released yet. Releases come from XInput raw
  // events, which only physical releases produce (auto-repeat does not), in order with the
  // grabbed presses.
  QSet<quint8> held;
  quint8 xinputOpcode = 0;  // 0: no XInput 2, every press fires
  bool readScheduled = false;

  void selectRawKeyReleases() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) return;
    auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    const bool ok = version && (version->major_version > 2 ||
                                (version->major_version == 2 && version->minor_version >= 1));
    free(version);
    if (!ok) return;
    struct {
      xcb_input_event_mask_t head;
      uint32_t mask;
    } m{{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    // Raw events come from the physical (slave) devices, so select them for all devices.
    xcb_input_xi_select_events(c, root, 1, &m.head);
    xinputOpcode = ext->major_opcode;
  }

  // The modifier bit a keysym's keys are mapped to, or 0.
  quint16 maskOfKeysym(const xcb_get_modifier_mapping_reply_t* map, quint32 keysym) const {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, keysym);
    if (!codes) return 0;
    const xcb_keycode_t* mapped = xcb_get_modifier_mapping_keycodes(map);
    const int per = map->keycodes_per_modifier;
    quint16 mask = 0;
    for (int mod = 0; mod < 8 && !mask; ++mod)
      for (int i = 0; i < per && !mask; ++i)
        for (xcb_keycode_t* k = codes; *k != XCB_NO_SYMBOL; ++k)
          if (mapped[mod * per + i] == *k) mask = quint16(1 << mod);
    free(codes);
    return mask;
  }

  void readModifierMapping() {
    numLock = 0;
    alt = XCB_MOD_MASK_1;
    super = XCB_MOD_MASK_4;
    auto* map = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!map) return;
    numLock = maskOfKeysym(map, kNumLockKeysym);
    if (quint16 m = maskOfKeysym(map, kAltLKeysym)) alt = m;
    if (quint16 m = maskOfKeysym(map, kSuperLKeysym)) super = m;
    free(map);
  }

  QList<quint16> lockVariants() const {
    QList<quint16> v{0, XCB_MOD_MASK_LOCK};
    if (numLock) v << numLock << quint16(numLock | XCB_MOD_MASK_LOCK);
    return v;
  }
};

HotKeyCenter* HotKeyCenter::sharedCenter() {
  std::lock_guard l(g_mutex);
  if (!g_center) g_center = new HotKeyCenter;
  return g_center;
}

void HotKeyCenter::adoptConnection(xcb_connection_t* connection, quint32 root, const QList<quint32>& grabs) {
  if (!connection) return;
  std::lock_guard l(g_mutex);
  if (g_center || g_adopted.c) {
    xcb_disconnect(connection);  // the server drops its grabs
    return;
  }
  g_adopted = {connection, root, grabs};
}

void HotKeyCenter::resetSharedCenterForTesting() {
  std::lock_guard l(g_mutex);
  delete g_center;
  g_center = nullptr;
  if (g_adopted.c) xcb_disconnect(g_adopted.c);
  g_adopted = {};
}

// Made under g_mutex (sharedCenter()).
HotKeyCenter::HotKeyCenter() : x_(std::make_unique<X>()) {
  xcb_connection_t* c = std::exchange(g_adopted.c, nullptr);
  xcb_window_t root = g_adopted.root;
  if (c && xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    c = nullptr;
  }
  if (c) earlyGrabs_ = std::exchange(g_adopted.grabs, {});
  if (!c) {
    root = XCB_NONE;
    c = connectXcb(nullptr, nullptr);
  }
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    qWarning("hot keys: cannot connect to the X display; global hot keys are off");
    return;
  }
  x_->c = c;
  x_->root = root ? root : xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  x_->syms = xcb_key_symbols_alloc(c);
  x_->readModifierMapping();
  x_->selectRawKeyReleases();
  xcb_flush(c);
  x_->notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
  connect(x_->notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
  // An adopted connection may hold presses in the library's queue already, which the socket
  // notifier would not see.
  scheduleRead();
}

HotKeyCenter::~HotKeyCenter() {
  if (!x_->c) return;
  delete x_->notifier;
  xcb_key_symbols_free(x_->syms);
  xcb_disconnect(x_->c);  // the server drops every grab of the connection
}

bool HotKeyCenter::isAvailable() const { return x_->c != nullptr; }

quint16 HotKeyCenter::modifierMask(quint64 flags) const {
  quint16 m = 0;
  if (flags & kShift) m |= XCB_MOD_MASK_SHIFT;
  if (flags & kControl) m |= XCB_MOD_MASK_CONTROL;
  if (flags & kOption) m |= x_->alt;
  if (flags & kCommand) m |= x_->super;
  return m;
}

QList<quint32> HotKeyCenter::grabKeysFor(quint32 keysym, quint16 mods) const {
  QList<quint32> keys;
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(x_->syms, keysym);
  if (!codes) return keys;
  for (xcb_keycode_t* k = codes; *k != XCB_NO_SYMBOL; ++k)
    if (!keys.contains(grabKey(*k, mods))) keys << grabKey(*k, mods);
  free(codes);
  return keys;
}

bool HotKeyCenter::grabAll(const QList<quint32>& keys) {
  QList<quint32> done;
  bool ok = true;
  for (quint32 key : keys) {
    QList<xcb_void_cookie_t> cookies;
    for (quint16 lock : x_->lockVariants())
      cookies << xcb_grab_key_checked(x_->c, 1, x_->root, modsOf(key) | lock, keycodeOf(key),
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    for (const auto& cookie : cookies) {
      if (xcb_generic_error_t* e = xcb_request_check(x_->c, cookie)) {
        // BadAccess (10) is another program holding the combo; anything else is ours to fix.
        if (ok) qInfo("hot keys: the X server refused to grab key %u with modifiers 0x%x (error %u)", keycodeOf(key),
                      modsOf(key), e->error_code);
        ok = false;
        free(e);
      }
    }
    done << key;
    if (!ok) break;
  }
  if (!ok) ungrabAll(done);
  scheduleRead();
  return ok;
}

void HotKeyCenter::ungrabAll(const QList<quint32>& keys) {
  for (quint32 key : keys)
    for (quint16 lock : x_->lockVariants())
      xcb_ungrab_key(x_->c, keycodeOf(key), x_->root, modsOf(key) | lock);
  xcb_flush(x_->c);
}

bool HotKeyCenter::registerHotKey(const QString& identifier, quint32 keysym, quint64 modifierFlags,
                                  Action action) {
  unregisterHotKey(identifier);
  if (!x_->c) return false;
  const QList<quint32> keys = grabKeysFor(keysym, modifierMask(modifierFlags));
  if (keys.isEmpty()) {
    qInfo("hot keys: keysym 0x%x has no key on this keyboard layout", keysym);
    return false;
  }
  for (quint32 key : keys)
    if (owners_.contains(key)) return false;
  // Suspended: only find out whether another program holds the combo; the grab itself
  // follows on resume.
  if (!grabAll(keys)) return false;
  if (suspended_) ungrabAll(keys);
  Registration r{keysym, modifierFlags, std::move(action), keys};
  for (quint32 key : keys) owners_.insert(key, identifier);
  book_.insert(identifier, std::move(r));
  combosChanged();
  return true;
}

void HotKeyCenter::unregisterHotKey(const QString& identifier) {
  auto it = book_.find(identifier);
  if (it == book_.end()) return;
  const QList<quint32> keys = it->grabs;
  book_.erase(it);
  combosChanged();
  QList<quint32> release;
  for (quint32 key : keys) {
    if (owners_.value(key) != identifier) continue;
    owners_.remove(key);
    release << key;
  }
  if (!suspended_ && x_->c) ungrabAll(release);
}

void HotKeyCenter::releaseEarlyGrabs() {
  QList<quint32> unbooked;
  for (quint32 key : std::as_const(earlyGrabs_))
    if (!owners_.contains(key)) unbooked << key;
  earlyGrabs_.clear();
  if (x_->c && !unbooked.isEmpty()) ungrabAll(unbooked);
}

bool HotKeyCenter::isRegistered(const QString& identifier) const { return book_.contains(identifier); }

QStringList HotKeyCenter::identifiers() const { return book_.keys(); }

bool HotKeyCenter::perform(const QString& identifier) {
  auto it = book_.constFind(identifier);
  if (it == book_.cend()) return false;
  Action action = it->action;
  if (action) action();
  return true;
}

void HotKeyCenter::keepCombosIn(const QString& path, const QStringList& identifiers) {
  combosPath_ = path;
  keptIdentifiers_ = identifiers;
  combosChanged();
}

void HotKeyCenter::combosChanged() {
  // Once a turn: the tray frees every combo before it registers them again, and its probe of a
  // combo registers and drops it within one call.
  if (combosPath_.isEmpty() || combosWriteQueued_) return;
  combosWriteQueued_ = true;
  QMetaObject::invokeMethod(this, [this] { writeCombos(); }, Qt::QueuedConnection);
}

void HotKeyCenter::writeCombos() {
  combosWriteQueued_ = false;
  namespace early = earlyhotkeys;
  early::Combo combos[early::kMaxCombos];
  int count = 0;
  for (const QString& id : keptIdentifiers_) {
    const auto it = book_.constFind(id);
    const QByteArray name = id.toLatin1();
    if (it == book_.cend() || count == early::kMaxCombos || name.size() > early::kMaxNameLength) continue;
    early::Combo& combo = combos[count++];
    combo = {};
    std::memcpy(combo.name, name.constData(), size_t(name.size()));
    combo.keysym = it->keysym;
    combo.modifiers = modifierMask(it->flags);
  }
  char text[early::kMaxFileBytes];
  const size_t length = early::format(combos, count, text, sizeof text);
  if (!length) {
    qWarning("hot keys: the combos cannot be kept for the next start");
    return;
  }
  const QByteArray bytes(text, qsizetype(length));
  quint64 generation;
  {
    std::lock_guard l(g_combosMutex);
    generation = ++g_combosGeneration;
  }
  dispatch::globalQueue(dispatch::Priority::Background).async([path = combosPath_, bytes, generation] {
    std::lock_guard l(g_combosMutex);
    if (generation != g_combosGeneration) return;
    const ReadResult now = readRegularFile(path, qint64(early::kMaxFileBytes));
    if (now.ok() && now.data == bytes) return;
    FileResult written;
    if (!folders::ensurePrivate(QFileInfo(path).absolutePath()))
      written.reason = QStringLiteral("cannot create its folder");
    else
      written = writeFileAtomically(path, bytes, WriteMode::Replace, FileAccess::Private);
    if (!written) qWarning().noquote() << "hot keys:" << describeFailure("write", path, written);
  });
}

void HotKeyCenter::setSuspended(bool suspended) {
  if (suspended == suspended_) return;
  suspended_ = suspended;
  if (!x_->c) return;
  if (suspended) {
    ungrabAll(owners_.keys());
    return;
  }
  for (auto it = book_.begin(); it != book_.end(); ++it) {
    if (grabAll(it->grabs)) continue;
    qInfo().noquote() << "hot keys: another program took the combo of" << it.key() << "meanwhile";
    for (quint32 key : it->grabs) owners_.remove(key);
    it->grabs.clear();
  }
}

bool HotKeyCenter::handleKeyPress(quint32 keycode, quint32 state) {
  if (!x_->c || suspended_ || keycode > 255) return false;
  const quint16 clean = quint16(state & 0xff & ~(XCB_MOD_MASK_LOCK | x_->numLock));
  const QString owner = owners_.value(grabKey(quint8(keycode), clean));
  if (owner.isEmpty()) return false;
  Action action = book_.value(owner).action;
  if (action) action();
  return true;
}

void HotKeyCenter::scheduleRead() {
  // Round trips may have moved events into the library's queue, where the socket notifier
  // would not see them.
  if (x_->readScheduled) return;
  x_->readScheduled = true;
  QMetaObject::invokeMethod(this, [this] { readEvents(); }, Qt::QueuedConnection);
}

void HotKeyCenter::readEvents() {
  x_->readScheduled = false;
  if (!x_->c) return;
  while (xcb_generic_event_t* e = xcb_poll_for_event(x_->c)) {
    switch (e->response_type & 0x7f) {
      case XCB_KEY_PRESS: {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
        keyPressed(k->detail, k->state, k->time, true);
        break;
      }
      case XCB_GE_GENERIC: {
        auto* g = reinterpret_cast<xcb_ge_generic_event_t*>(e);
        if (x_->xinputOpcode && g->extension == x_->xinputOpcode &&
            g->event_type == XCB_INPUT_RAW_KEY_RELEASE)
          x_->held.remove(quint8(reinterpret_cast<xcb_input_raw_key_release_event_t*>(e)->detail));
        break;
      }
      case XCB_MAPPING_NOTIFY: {
        auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(e);
        if (m->request != XCB_MAPPING_POINTER) {
          xcb_refresh_keyboard_mapping(x_->syms, m);
          keyboardMappingChanged();
        }
        break;
      }
      default:
        break;
    }
    free(e);
  }
  if (xcb_connection_has_error(x_->c)) {
    qWarning("hot keys: the connection to the X display broke; global hot keys are off");
    x_->notifier->setEnabled(false);
  }
}

void HotKeyCenter::keyPressed(quint8 keycode, quint16 state, quint32 time, bool fromGrab) {
  if (fromGrab) {
    // Let go of the keyboard at once: the grab would otherwise stay active until the key is
    // released, and a capture overlay opening meanwhile could not grab the keyboard itself.
    xcb_ungrab_keyboard(x_->c, time);
    xcb_flush(x_->c);
  }
  // One action per press: while the key is held, auto-repeat presses arrive again.
  if (x_->held.contains(keycode)) return;
  const quint16 clean = quint16(state & 0xff & ~(XCB_MOD_MASK_LOCK | x_->numLock));
  if (!owners_.contains(grabKey(keycode, clean))) return;
  if (x_->xinputOpcode) x_->held.insert(keycode);
  handleKeyPress(keycode, state);
}

void HotKeyCenter::keyboardMappingChanged() {
  // Keys may have moved: release everything and grab the booked keysyms again.
  if (!suspended_) ungrabAll(owners_.keys());
  owners_.clear();
  x_->readModifierMapping();
  combosChanged();  // the modifiers' masks may have moved too
  for (auto it = book_.begin(); it != book_.end(); ++it) {
    QList<quint32> keys = grabKeysFor(it->keysym, modifierMask(it->flags));
    for (quint32 key : keys)
      if (owners_.contains(key)) keys.clear();
    if (keys.isEmpty() || (!suspended_ && !grabAll(keys))) {
      qInfo().noquote() << "hot keys:" << it.key() << "cannot be grabbed on the new keyboard layout";
      it->grabs.clear();
      continue;
    }
    it->grabs = keys;
    for (quint32 key : keys) owners_.insert(key, it.key());
  }
}

}  // namespace platform::x11

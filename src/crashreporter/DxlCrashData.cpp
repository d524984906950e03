/*
 * Holds what the running program records for a possible crash, and turns frames, threads and
 * images into the texts a crash log is made of. The setters for events, user values and scene
 * change their data under mutex_ and then, with the lock released, call prepareContext, which
 * refreshes the signal handler's context if it is installed. DxlStackCollector does the same for
 * the symbol settings. The public crash fields have no lock: they are filled for one crash or
 * report, read through crashStack and others, and emptied by clearCrash.
 */
#include "crashreporter/DxlCrashData.h"

#include <QRegularExpression>
#include <cstdio>
#include <mutex>

#include "crashreporter/CaughtError.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/DxlSigHandler.h"

namespace {
std::mutex g_dataMutex;
DxlCrashData* g_data = nullptr;
constexpr int kMaxEvents = 100;
constexpr int kMaxSceneEntries = 15;
}  // namespace

// Two characters of prefix and sixteen digits: 0x1000 gives "0x0000000000001000", while 0 gives
// eighteen zeros.
QString dxlHex18(quint64 value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%#018llx", (unsigned long long)value);
  return QString::fromLatin1(buf);
}

// The module name is padded to 30 characters to line the addresses up: "app" gets 27 blanks. A
// longer name is kept whole and pushes the rest of the line to the right.
QString DxlCrashAddrInfo::getFullStackLine() const {
  QString line = QString::asprintf("%-2d", index);
  if (!moduleName.isNull()) {
    line += ' ' + moduleName;
    if (moduleName.size() < 30) line += QString(30 - moduleName.size(), ' ');
  } else {
    line += QString::asprintf("%-30s", " ");
  }
  line += ' ' + dxlHex18(addr) + ' ';
  return line + lineStr;
}

namespace {
// A C string argument of a description: "(null)" for none, as printf gives.
QString orNull(const QString& s) { return s.isNull() ? QStringLiteral("(null)") : s; }
}  // namespace

// The address is in decimal here, unlike the hexadecimal of getFullStackLine.
QString DxlCrashAddrInfo::description() const {
  return QString::asprintf("%-2d %-37s ", index, orNull(moduleName).toUtf8().constData()) + QString::number(addr) +
         ' ' + orNull(lineStr);
}

QString DxlThreadInfo::description() const {
  return QStringLiteral("Thread %1 name: %2").arg(threadIndex).arg(orNull(threadName));
}

QString DxlThreadInfo::debugDescription() const {
  if (threadStacks.isEmpty()) return QString("");
  QStringList frames;
  for (const auto& f : threadStacks) frames << f.description();
  return QStringLiteral("\n%1\nThread %2:\n%3").arg(description()).arg(threadIndex).arg(frames.join('\n'));
}

// The range ends one past the last byte. The four texts go in by a single arg call, so a path that
// holds "%1" is not taken for a place to fill.
QString DxlMachImageInfo::description() const {
  return QStringLiteral("%1 - %2 %3 %4 <%5> %6").arg(base).arg(base + size).arg(sname, cpu, uuid, name);
}

QString DxlMachImageInfo::debugDescription() const { return QStringLiteral("Image Info: [%1]").arg(description()); }

// Answers a copy, so a caller can give the frame its own index, as makeFrames does, without
// changing the cached one.
std::optional<DxlCrashAddrInfo> DxlFrameCache::find(quint64 addr) const {
  QMutexLocker l(&mutex_);
  auto it = frames_.constFind(addr);
  if (it == frames_.constEnd()) return std::nullopt;
  return *it;
}

void DxlFrameCache::insert(const DxlCrashAddrInfo& frame) {
  QMutexLocker l(&mutex_);
  frames_.insert(frame.addr, frame);
}

int DxlFrameCache::size() const {
  QMutexLocker l(&mutex_);
  return int(frames_.size());
}

namespace {
std::mutex g_collectorMutex;
DxlStackCollector* g_collector = nullptr;
}  // namespace

DxlStackCollector* DxlStackCollector::sharedInstance() {
  std::lock_guard l(g_collectorMutex);
  if (!g_collector) g_collector = new DxlStackCollector;
  return g_collector;
}

// Pointers got from sharedInstance before this call are dead after it, and so is the frame cache
// they led to.
void DxlStackCollector::resetForTesting() {
  std::lock_guard l(g_collectorMutex);
  delete g_collector;
  g_collector = nullptr;
}

QString DxlStackCollector::procName() const {
  QMutexLocker l(&mutex_);
  return procName_;
}

// The lock ends before refreshContext, because anything there that asked for procName() would wait
// on it for good. An unchanged name returns early and costs no refresh.
void DxlStackCollector::setProcName(const QString& name) {
  {
    QMutexLocker l(&mutex_);
    if (procName_ == name) return;
    procName_ = name;
  }
  // A crash's frames are named at the next launch, by this run's choice.
  if (DxlSigHandler::isInstalled()) DxlSigHandler::refreshContext();
}

bool DxlStackCollector::needSymbol() const {
  QMutexLocker l(&mutex_);
  return needSymbol_;
}

void DxlStackCollector::setNeedSymbol(bool need) {
  {
    QMutexLocker l(&mutex_);
    if (needSymbol_ == need) return;
    needSymbol_ = need;
  }
  if (DxlSigHandler::isInstalled()) DxlSigHandler::refreshContext();
}

// With procName "app" and needSymbol off, a frame in "libfoo.so" gets a symbol and one in "app"
// does not. With needSymbol on each frame does; with it off and no procName set, none does.
bool DxlStackCollector::wantsSymbol(const QString& procName, bool needSymbol, const QString& sname) {
  return (!procName.isEmpty() && procName != sname) || needSymbol;
}

QStringList DxlThreadInfo::getAllShortNames() const {
  QStringList names;
  for (const auto& f : threadStacks)
    if (!f.moduleName.isEmpty() && !names.contains(f.moduleName)) names << f.moduleName;
  return names;
}

// Joins the frames' offsets in decimal: 12 and 345 give "12345". Offsets count from the image's
// base, so the same stack gives the same key wherever the images were loaded.
QString DxlThreadInfo::getCurrThreadUUID() const {
  QString key;
  for (const auto& f : threadStacks) key += QString::number(f.offset);
  return key;
}

QString DxlThreadInfo::getCurrThreadStackLines() const {
  QString text;
  for (const auto& f : threadStacks) text += f.getFullStackLine() + '\n';
  return text;
}

DxlCrashData* DxlCrashData::expData() {
  std::lock_guard l(g_dataMutex);
  if (!g_data) g_data = new DxlCrashData;
  return g_data;
}

void DxlCrashData::resetForTesting() {
  std::lock_guard l(g_dataMutex);
  delete g_data;
  g_data = nullptr;
}

void DxlCrashData::prepareContext() {
  // A crash carries what was recorded up to its moment.
  if (DxlSigHandler::isInstalled()) DxlSigHandler::refreshContext();
}

// An event over 200 characters is dropped whole, not cut. The 101st event pushes out the oldest.
void DxlCrashData::appendSessionEvent(const QString& event) {
  if (event.isEmpty() || event.size() > 200) return;
  {
    QMutexLocker l(&mutex_);
    sessionEvents_.append(event);
    while (sessionEvents_.size() > kMaxEvents) sessionEvents_.removeFirst();
  }
  prepareContext();
}

// An empty value is stored, a null one is refused; a key set again takes the new value.
void DxlCrashData::setUserValue(const QString& key, const QString& value) {
  if (key.isEmpty() || value.isNull()) return;
  {
    QMutexLocker l(&mutex_);
    userMaps_.insert(key, value);
  }
  prepareContext();
}

namespace {
// A full scene takes no new key; with `evenReplacing` it takes no new value for a key it holds
// either.
bool addScene(QMutex& mutex, DxlStringMap& scene, const QString& key, const QString& value,
              bool evenReplacing = false) {
  QMutexLocker l(&mutex);
  // The limit counts the whole map, so the C01, C02, C03_ and C04_ entries share the 15 places. On
  // false the callers skip prepareContext, since nothing changed.
  if ((evenReplacing || !scene.contains(key)) && scene.size() >= kMaxSceneEntries) {
    dxllog::warn(QStringLiteral("<WARN> DXL: scene key-value data size[%1] out of limit count [15]")
                     .arg(scene.size()));
    return false;
  }
  scene.insert(key, value);
  return true;
}

// The key is judged before its prefix is added, and needs 1 to 50 ASCII letters or digits; the
// value may be empty and may have up to 200 characters.
bool validSceneEntry(const QString& value, const QString& key) {
  if (key.isNull() || value.isNull()) return false;
  if (key.size() > 50 || value.size() > 200) {
    dxllog::warn(QStringLiteral("<WARN> DXL: string out of limit length for [%1: %2@]").arg(key, value));
    return false;
  }
  static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9a-z]+$"));
  return pattern.match(key).hasMatch();
}
}  // namespace

void DxlCrashData::setScene(const QString& scene) {
  if (scene.isNull()) return;
  if (addScene(mutex_, sceneData_, QStringLiteral("C01"), scene)) prepareContext();
}

void DxlCrashData::setSdkScene(const QString& scene) {
  if (scene.isNull()) return;
  if (addScene(mutex_, sceneData_, QStringLiteral("C02"), scene)) prepareContext();
}

// At 15 entries this refuses even a new value for a key it holds, whereas addSdkSceneValue still
// replaces one. The prefixes keep "level" from the two methods apart, as "C03_level" and
// "C04_level".
void DxlCrashData::addSceneValue(const QString& value, const QString& key) {
  if (validSceneEntry(value, key) && addScene(mutex_, sceneData_, "C03_" + key, value, true)) prepareContext();
}

void DxlCrashData::addSdkSceneValue(const QString& value, const QString& key) {
  if (validSceneEntry(value, key) && addScene(mutex_, sceneData_, "C04_" + key, value)) prepareContext();
}

QStringList DxlCrashData::sessionEvents() const {
  QMutexLocker l(&mutex_);
  return sessionEvents_;
}

DxlStringMap DxlCrashData::userMaps() const {
  QMutexLocker l(&mutex_);
  return userMaps_;
}

DxlStringMap DxlCrashData::sceneData() const {
  QMutexLocker l(&mutex_);
  return sceneData_;
}

// A crash field added to the class has to be reset here too, or one crash's value shows up in the
// next. Strings become null rather than empty: writeCrashLog tests lastExceptionInfo with isNull.
void DxlCrashData::clearCrash() {
  time = 0;
  type = error = address = QString();
  processName = processUUID = processArch = processAddr = QString();
  crashBinInfos.clear();
  hasCrashBinInfos = false;
  crashStackShortNames.clear();
  hasCrashStackShortNames = false;
  allStackShortNames.clear();
  crashlog = QString();
  handler = QString();
  allThreadInfos.clear();
  crashThreadInfo.reset();
  ocThreadInfo.reset();
  registerDatas = QString();
  crashOnceMore = false;
  dumpCutShort = false;
  lastExceptionInfo = QString();
  caughtError = false;
  exp.reset();
  images.clear();
  run = DxlRunFacts{};
}

// Takes the stack nearest to the cause: a caught error's own text, then the frames the exception
// was thrown through, then the thread that took the signal.
QString DxlCrashData::crashStack() const {
  if (caughtError && exp && exp->caughtError) return exp->caughtError->getErrorStack();
  if (ocThreadInfo) return ocThreadInfo->getCurrThreadStackLines();
  if (crashThreadInfo) return crashThreadInfo->getCurrThreadStackLines();
  return QStringLiteral("empty stack");
}

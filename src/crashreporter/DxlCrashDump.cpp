/*
 * Reads the raw text dump of a crashed run back into DxlCrashData and writes the crash log from
 * it; fillFromThisProcess builds the same kind of record for the live process. read first sorts
 * the dump's lines into fields, threads and memory maps, then parseMaps and imagesFrom give the
 * images, makeFrames names the addresses through a DxlSymbolSource, finishScene picks the images
 * to list, and writeCrashLog comes last because it uses all of that. Dump and ELF contents are
 * taken as unreliable, so offsets, counts and time are bounded. A read that fails can leave the
 * record partly filled.
 */
#include "crashreporter/DxlCrashDump.h"

#include <cxxabi.h>
#include <elf.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdarg>
#include <optional>
#include <vector>
#include <cstdio>
#include <cstring>

#include "crashreporter/util/DxlFileIO.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/DxlSigHandler.h"
#include "crashreporter/util/DxlUtil.h"

namespace dxlcrashdump {

namespace {

// printf's own formatting, which differs from QString::asprintf for "%#x" of zero.
QString cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut, so long values such as paths are joined on as QString
// instead.
QString cprintf(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return QString::fromLatin1(buf);
}

// ELF files larger than this are not read for symbols, and no more than this many files
// are opened for one dump (a crafted dump may name any number of paths).
constexpr qint64 kMaxElfSize = qint64(2) * 1024 * 1024 * 1024;
constexpr int kMaxModules = 512;
// Holds for one table and again for a whole module: 4,194,304 functions at most, from its tables
// together.
constexpr quint64 kMaxSymbols = 4u * 1024 * 1024;

// A read-only view of an ELF file with every offset checked against its size.
class ElfFile {
 public:
  // On failure header_ stays null and valid() answers false; phdr, shdr, phnum and shnum follow
  // header_ without a test, so valid() has to be asked first. The mapping lasts as long as file_,
  // and so do the pointers that at and string give out.
  explicit ElfFile(const QString& path) : file_(path) {
    QFileInfo info(path);
    // A path from a dump may name a pipe or a device, whose opening could block; isFile turns
    // those away first. The lower bound leaves room for the header.
    if (!info.isFile() || info.size() > kMaxElfSize || info.size() < qint64(sizeof(Elf64_Ehdr)))
      return;
    if (!file_.open(QIODevice::ReadOnly)) return;
    data_ = file_.map(0, file_.size());
    if (!data_) return;
    size_ = quint64(file_.size());
    const auto* h = at<Elf64_Ehdr>(0);
    // Just 64-bit files pass, because the structures read from them are the Elf64 ones.
    if (!h || std::memcmp(h->e_ident, ELFMAG, SELFMAG) != 0 || h->e_ident[EI_CLASS] != ELFCLASS64)
      data_ = nullptr;
    else
      header_ = h;
  }
  bool valid() const { return header_; }

  template <class T>
  const T* at(quint64 offset, quint64 count = 1) const {
    // Dividing the space left, rather than multiplying count, avoids an overflow: with 100 bytes,
    // offset 40 and a 24-byte T, 60 / 24 = 2, so a count of 2 passes and 3 gives null. The offset
    // is tested first so that the subtraction cannot wrap.
    if (!data_ || offset > size_ || count > (size_ - offset) / sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(data_ + offset);
  }
  // The table's place and step come from the file and may be nonsense; at checks the resulting
  // offset, so a bad one gives null and callers must test for it.
  const Elf64_Phdr* phdr(int i) const {
    return at<Elf64_Phdr>(header_->e_phoff + quint64(i) * header_->e_phentsize);
  }
  const Elf64_Shdr* shdr(int i) const {
    return at<Elf64_Shdr>(header_->e_shoff + quint64(i) * header_->e_shentsize);
  }
  int phnum() const { return header_->e_phnum; }
  int shnum() const { return header_->e_shnum; }
  // A zero-terminated string inside the file, or null.
  const char* string(quint64 offset) const {
    // The terminator has to lie inside the mapping, or a reader of the string would run past the
    // end of the file.
    if (offset >= size_) return nullptr;
    const void* end = std::memchr(data_ + offset, 0, size_t(size_ - offset));
    return end ? reinterpret_cast<const char*>(data_ + offset) : nullptr;
  }

 private:
  QFile file_;
  const uchar* data_ = nullptr;
  quint64 size_ = 0;
  const Elf64_Ehdr* header_ = nullptr;
};

// The demangler allocates its result with malloc, hence free. A name it cannot read, such as the
// plain C name "main", is returned as it is.
QString demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  QString out = QString::fromUtf8(d && status == 0 ? d : name);
  free(d);
  return out;
}

// One file-backed range of a process: addresses from start up to, not including, end show the
// file's bytes from offset on.
struct Mapping {
  quint64 start = 0, end = 0, offset = 0;
  QString path;
};

// Reads lines in the /proc maps form: range, permissions, offset, device, inode, path. Anonymous
// memory and entries such as [heap] or [stack] have no path starting with a slash and are left
// out, so addresses in them give no frame.
QList<Mapping> parseMaps(const QByteArray& maps) {
  QList<Mapping> out;
  for (const QByteArray& line : maps.split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() < 6 || !f[5].startsWith('/')) continue;
    const QList<QByteArray> range = f[0].split('-');
    if (range.size() != 2) continue;
    Mapping m;
    bool ok1, ok2, ok3;
    m.start = range[0].toULongLong(&ok1, 16);
    m.end = range[1].toULongLong(&ok2, 16);
    m.offset = f[2].toULongLong(&ok3, 16);
    // An offset above the start is refused because imagesFrom takes start - offset as the image's
    // base, which would wrap.
    if (!ok1 || !ok2 || !ok3 || m.end <= m.start || m.offset > m.start) continue;
    // Cut from the line itself, since the split breaks a path at its blanks: for "/opt/My
    // App/run", f[5] is just "/opt/My".
    m.path = QString::fromUtf8(line.mid(line.indexOf(f[5])).trimmed());
    out.append(m);
  }
  // Sorted by start, so that a frame finds its mapping by a binary search.
  std::sort(out.begin(), out.end(), [](const Mapping& a, const Mapping& b) { return a.start < b.start; });
  return out;
}

// Needs the list sorted by start. With ranges 0x1000-0x3000 and 0x5000-0x6000, address 0x2fff
// finds the first, while 0x3000 lies in the gap and gives null.
const Mapping* mappingAt(const QList<Mapping>& maps, quint64 addr) {
  auto it = std::upper_bound(maps.begin(), maps.end(), addr,
                             [](quint64 a, const Mapping& m) { return a < m.start; });
  if (it == maps.begin()) return nullptr;
  --it;
  return addr < it->end ? &*it : nullptr;
}

// Read turns to this after splitting a line at its tab, so a tab inside a text, written as a
// backslash and t, is not taken for the separator. Another escaped character stands for itself,
// and a lone backslash at the end stays.
QString unescape(const QByteArray& b) {
  QByteArray out;
  for (int i = 0; i < b.size(); ++i) {
    if (b[i] == '\\' && i + 1 < b.size()) {
      char c = b[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += b[i];
    }
  }
  return QString::fromUtf8(out);
}

// With null answers makeFrames falls back to "base + offset" texts, and no file is opened.
class NoSymbols : public DxlSymbolSource {
 public:
  QString symbolFor(const QString&, quint64) override { return QString(); }
  QString buildId(const QString&) override { return QString(); }
};

// How one run's frames are named: its symbol choice, and the frames looked up so far.
struct FrameNaming {
  DxlSymbolSource* symbols;
  QString procName;
  bool needSymbol = true;
  DxlFrameCache* cache;
};

// Builds a thread's frames from addresses; return addresses are looked up one byte back so
// that a call at the end of a function is not given to the next one. An address outside every
// image gives no frame (its position stays used). False when the deadline passed.
bool makeFrames(const QList<quint64>& addrs, const QList<Mapping>& maps, const QHash<QString, quint64>& bases,
                const FrameNaming& naming, const QDeadlineTimer& deadline, bool firstIsPc,
                QList<DxlCrashAddrInfo>* frames) {
  for (int i = 0; i < addrs.size(); ++i) {
    if (deadline.hasExpired()) return false;
    // The cache is keyed by address alone, so the stored index belongs to another position and is
    // replaced in the copy. Addresses outside every image are not cached.
    if (std::optional<DxlCrashAddrInfo> cached = naming.cache->find(addrs[i])) {
      cached->index = qint32(i);  // the same frame, at this position
      frames->append(*cached);
      continue;
    }
    // If a call is the last instruction before 0x2000, its return address 0x2000 is already the
    // next function's start; looking up 0x1fff finds the caller. An address that was executing is
    // taken as it is, and zero is left alone so it cannot wrap.
    const quint64 lookup = (i == 0 && firstIsPc) || addrs[i] == 0 ? addrs[i] : addrs[i] - 1;
    const Mapping* m = mappingAt(maps, lookup);
    if (!m) continue;
    DxlCrashAddrInfo f;
    f.index = qint32(i);
    f.addr = addrs[i];
    f.moduleName = QFileInfo(m->path).fileName();
    const quint64 base = bases.value(m->path);
    // Counted from the real address, not from the one looked up, so offset and address agree in
    // the log.
    f.offset = f.addr - base;
    if (DxlStackCollector::wantsSymbol(naming.procName, naming.needSymbol, f.moduleName)) {
      // Turns the address into a file offset: 0x401fff in a mapping that starts at 0x401000 with
      // offset 0x1000 gives 0x1fff.
      QString symbol = naming.symbols->symbolFor(m->path, lookup - m->start + m->offset);
      if (!symbol.isEmpty()) f.lineStr = symbol;
    }
    // Without a symbol, an address 0x402000 in an image based at 0x400000 reads
    // "0x0000000000400000 + 8192".
    if (f.lineStr.isEmpty()) f.lineStr = dxlHex18(base) + QStringLiteral(" + %1").arg(f.offset);
    naming.cache->insert(f);
    frames->append(f);
  }
  return true;
}

// Relies on parseMaps' sorting: a file's lowest mapping comes first and settles its base. A first
// mapping at 0x401000 with offset 0x1000 gives base 0x400000, and a later one ending at 0x405000
// makes the size 0x5000.
QList<DxlMachImageInfo> imagesFrom(const QList<Mapping>& mappings, QHash<QString, quint64>* bases) {
  // One image per file, from its first mapping to its last.
  QList<DxlMachImageInfo> images;
  // Holds positions, not pointers, because appending may move the images.
  QHash<QString, qsizetype> at;
  for (const Mapping& m : mappings) {
    auto found = at.constFind(m.path);
    if (found == at.constEnd()) {
      DxlMachImageInfo img;
      img.name = m.path;
      img.sname = QFileInfo(m.path).fileName();
      img.base = m.start - m.offset;
      img.size = m.end - img.base;
      img.cpu = DxlDeviceUtil::getCPUArchName();
      at.insert(m.path, images.size());
      bases->insert(m.path, img.base);
      images.append(img);
    } else {
      DxlMachImageInfo& img = images[*found];
      if (m.end > img.base) img.size = qMax(img.size, m.end - img.base);
    }
  }
  return images;
}

// The short names of the stacks, the main executable and the other images that took part.
void finishScene(DxlCrashData& data, DxlSymbolSource* symbols) {
  // The threads' frames, the images and the run's processName must be filled before this: it picks
  // the images by the module names found in the frames.
  data.allStackShortNames.clear();
  for (const auto& t : data.allThreadInfos)
    for (const QString& n : t.getAllShortNames())
      if (!data.allStackShortNames.contains(n)) data.allStackShortNames << n;
  if (data.ocThreadInfo)
    for (const QString& n : data.ocThreadInfo->getAllShortNames())
      if (!data.allStackShortNames.contains(n)) data.allStackShortNames << n;
  const QString processName = data.run.value("processName");
  // Build ids only of the images that are listed: the main executable and those in a stack.
  for (auto& img : data.images)
    if (img.sname == processName || data.allStackShortNames.contains(img.sname)) img.uuid = symbols->buildId(img.name);
  data.crashBinInfos.clear();
  // Set even when the list stays empty, which tells "looked, none took part" from "not filled in".
  data.hasCrashBinInfos = true;
  for (const auto& img : data.images) {
    const QString addr = dxlHex18(img.base);
    if (img.sname == processName) {
      data.processName = img.sname;
      data.processUUID = img.uuid;
      data.processArch = img.cpu;
      data.processAddr = addr;
    } else if (data.allStackShortNames.contains(img.sname)) {
      data.crashBinInfos.append({img.sname, img.uuid, img.cpu, addr});
    }
  }
  // The stack an exception was thrown through comes before the crashed thread's, which for an
  // uncaught exception usually just shows the way into abort.
  if (data.ocThreadInfo || data.crashThreadInfo) {
    data.crashStackShortNames =
        (data.ocThreadInfo ? data.ocThreadInfo : data.crashThreadInfo)->getAllShortNames();
    data.hasCrashStackShortNames = true;
  }
}

}  // namespace

}  // namespace dxlcrashdump

// ---- symbols ----

struct DxlElfSymbols::Module {
  // name points into the mapped file, so a Symbol is usable as long as its Module lives.
  struct Symbol {
    quint64 value, size;
    const char* name;
  };
  explicit Module(const QString& path) : elf(path) {}
  dxlcrashdump::ElfFile elf;
  std::vector<Elf64_Phdr> loads;
  std::vector<Symbol> symbols;  // functions, by address
  QString buildId;
  // Also set when a file turns out to have no build id, so that its notes are searched once.
  bool buildIdRead = false;
};

DxlElfSymbols::DxlElfSymbols() = default;
DxlElfSymbols::~DxlElfSymbols() = default;

DxlSymbolSource* DxlSymbolSource::none() {
  static dxlcrashdump::NoSymbols none;
  return &none;
}

// Never deleted, so frames can still be named while static objects are being destroyed at exit.
DxlElfSymbols* DxlElfSymbols::shared() {
  static DxlElfSymbols* symbols = new DxlElfSymbols;
  return symbols;
}

int DxlElfSymbols::filesLoaded() const {
  QMutexLocker l(&mutex_);
  return int(modules_.size());
}

// The lock is held for the whole load, so two threads asking for one file load it once. Afterwards
// just the build id changes, under the same lock, which is why symbolFor can read loads and
// symbols without it.
std::shared_ptr<DxlElfSymbols::Module> DxlElfSymbols::module(const QString& path) {
  QMutexLocker l(&mutex_);
  if (auto found = modules_.constFind(path); found != modules_.constEnd()) return *found;
  // Unreadable files count towards the limit too. Past it the answer is null, unlike the invalid
  // Module an unreadable file gives, so callers test for both.
  if (modules_.size() >= dxlcrashdump::kMaxModules) return nullptr;
  auto m = std::make_shared<Module>(path);
  // Remembered even when unreadable, so a missing file is asked after once.
  modules_.insert(path, m);
  if (!m->elf.valid()) return m;
  for (int i = 0; i < m->elf.phnum(); ++i)
    if (const Elf64_Phdr* p = m->elf.phdr(i); p && p->p_type == PT_LOAD) m->loads.push_back(*p);
  // Both symbol tables are read: a stripped library has lost the full one but still has the
  // dynamic one.
  for (int i = 0; i < m->elf.shnum() && m->symbols.size() < dxlcrashdump::kMaxSymbols; ++i) {
    const Elf64_Shdr* s = m->elf.shdr(i);
    if (!s || (s->sh_type != SHT_SYMTAB && s->sh_type != SHT_DYNSYM) || !s->sh_entsize) continue;
    // sh_link is not compared with the number of sections; an index that leads outside the file
    // gives a null strtab, and the table is skipped.
    const Elf64_Shdr* strtab = m->elf.shdr(int(s->sh_link));
    const quint64 count = qMin<quint64>(s->sh_size / sizeof(Elf64_Sym), dxlcrashdump::kMaxSymbols);
    const Elf64_Sym* syms = m->elf.at<Elf64_Sym>(s->sh_offset, count);
    if (!strtab || !syms) continue;
    for (quint64 k = 0; k < count && m->symbols.size() < dxlcrashdump::kMaxSymbols; ++k) {
      const Elf64_Sym& sym = syms[k];
      // A function imported from another library usually has the value 0 and no code here.
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || !sym.st_value) continue;
      const char* name = m->elf.string(strtab->sh_offset + sym.st_name);
      // A function without a size counts as one byte long, so it matches at its exact start
      // address and not for whatever follows it.
      if (name && *name) m->symbols.push_back({sym.st_value, qMax<quint64>(sym.st_size, 1), name});
    }
  }
  // symbolFor searches by halves, so sorting has to wait until both tables are in.
  std::sort(m->symbols.begin(), m->symbols.end(),
            [](const Module::Symbol& a, const Module::Symbol& b) { return a.value < b.value; });
  return m;
}

// Answers "name + distance" in decimal, or null when the file has no function covering the offset;
// makeFrames then writes its own text.
QString DxlElfSymbols::symbolFor(const QString& path, quint64 fileOffset) {
  std::shared_ptr<Module> m = module(path);
  if (!m || m->symbols.empty()) return QString();
  // File offset to the address the file's own symbols use.
  std::optional<quint64> vaddr;
  // A segment with offset 0x1000, address 0x2000 and file size 0x500 turns offset 0x1234 into
  // 0x2234; offset 0x1500 is already outside it.
  for (const Elf64_Phdr& p : m->loads)
    if (fileOffset >= p.p_offset && fileOffset - p.p_offset < p.p_filesz) vaddr = fileOffset - p.p_offset + p.p_vaddr;
  if (!vaddr) return QString();
  // The nearest function starting at or below the address that covers it; a few steps back
  // for functions nested in a larger one's range.
  auto it = std::upper_bound(m->symbols.begin(), m->symbols.end(), *vaddr,
                             [](quint64 a, const Module::Symbol& s) { return a < s.value; });
  // Say A starts at 0x100 with size 0x100, and B at 0x120 with size 0x10. For 0x150 the first step
  // tries B, where 0x30 is too far, and the second finds "A + 80". The limit of 64 keeps an
  // address in a gap from walking the whole table.
  for (int steps = 0; it != m->symbols.begin() && steps < 64; ++steps) {
    --it;
    if (*vaddr - it->value < it->size)
      return QStringLiteral("%1 + %2").arg(dxlcrashdump::demangle(it->name)).arg(*vaddr - it->value);
  }
  return QString();
}

// module locks mutex_ itself, so it has to be called before the lock is taken here.
QString DxlElfSymbols::buildId(const QString& path) {
  std::shared_ptr<Module> m = module(path);
  if (!m || !m->elf.valid()) return QString();
  QMutexLocker l(&mutex_);
  if (m->buildIdRead) return m->buildId;
  m->buildIdRead = true;
  const dxlcrashdump::ElfFile& elf = m->elf;
  for (int i = 0; i < elf.phnum(); ++i) {
    const Elf64_Phdr* p = elf.phdr(i);
    if (!p || p->p_type != PT_NOTE) continue;
    quint64 off = p->p_offset, end = p->p_offset + p->p_filesz;
    // A note is a 12-byte header, then owner and content, each padded to 4 bytes. For an owner of
    // 4 and a content of 20 bytes at off 0, the name is at 12, the content at 16 and the next note
    // at 36.
    while (off + sizeof(Elf64_Nhdr) <= end) {
      const Elf64_Nhdr* n = elf.at<Elf64_Nhdr>(off);
      if (!n) break;
      quint64 name = off + sizeof(Elf64_Nhdr);
      quint64 desc = name + ((quint64(n->n_namesz) + 3) & ~quint64(3));
      quint64 next = desc + ((quint64(n->n_descsz) + 3) & ~quint64(3));
      // Sizes from the file may point past the segment or back; stopping here keeps the loop
      // moving forward and inside it.
      if (next > end || next <= off) break;
      const char* owner = elf.at<char>(name, n->n_namesz);
      const uchar* bytes = elf.at<uchar>(desc, n->n_descsz);
      // The owner's 4 bytes include the closing zero. A longer id, such as the usual 20 bytes, is
      // cut to its first 16, giving the 32 hex digits the image record holds.
      if (n->n_type == NT_GNU_BUILD_ID && owner && n->n_namesz == 4 && std::memcmp(owner, "GNU", 4) == 0 && bytes &&
          n->n_descsz >= 16) {
        m->buildId = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex());
        return m->buildId;
      }
      off = next;
    }
  }
  return m->buildId;
}

namespace dxlcrashdump {

QString symbolFor(const QString& path, quint64 fileOffset) {
  return DxlElfSymbols::shared()->symbolFor(path, fileOffset);
}

QString buildId(const QString& path) { return DxlElfSymbols::shared()->buildId(path); }

// Just the given addresses become frames, in ocThreadInfo; the process's threads are listed by
// name without stacks, and none is marked as crashed. data.run should hold processName beforehand,
// since finishScene finds the main executable by it. When the maps cannot be read, data is left as
// it was.
bool fillFromThisProcess(const QList<quint64>& returnAddresses, DxlCrashData& data) {
  auto maps = dxlfile::read(QStringLiteral("/proc/self/maps"), 4 * 1024 * 1024);
  if (!maps) return false;
  const QList<Mapping> mappings = parseMaps(*maps);
  QHash<QString, quint64> bases;
  data.images = imagesFrom(mappings, &bases);
  data.ocThreadInfo = std::make_shared<DxlThreadInfo>();
  DxlStackCollector* collector = DxlStackCollector::sharedInstance();
  const FrameNaming naming{DxlElfSymbols::shared(), collector->procName(), collector->needSymbol(),
                           &collector->frameCache()};
  // Each address is a return address, hence false for firstIsPc. With no deadline makeFrames
  // cannot run out of time, so its answer is not looked at.
  makeFrames(returnAddresses, mappings, bases, naming, QDeadlineTimer(QDeadlineTimer::Forever), false,
             &data.ocThreadInfo->threadStacks);
  data.allThreadInfos.clear();
  const QStringList tids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (int i = 0; i < tids.size() && i < 256; ++i) {
    DxlThreadInfo t;
    t.threadIndex = qint32(i);
    // A thread may end between the listing and this read; it then stays in the list without a
    // name.
    if (auto comm = dxlfile::read("/proc/self/task/" + tids[i] + "/comm", 4096))
      t.threadName = QString::fromUtf8(comm->trimmed());
    data.allThreadInfos.append(t);
  }
  finishScene(data, DxlElfSymbols::shared());
  return true;
}

// Oldest first, because Time sorts the newest to the front and Reversed turns that round. The
// names start with a dot, so without Hidden none would be found.
QStringList pendingDumps(const QString& folder) {
  QDir dir(folder);
  return dir.entryList({QStringLiteral(".raw_crash_*.dump")}, QDir::Files | QDir::Hidden,
                       QDir::Time | QDir::Reversed);
}

bool read(const QByteArray& dump, DxlCrashData& data, const ReadOptions& options, QString* why) {
  auto fail = [&](const QString& reason) {
    if (why) *why = reason;
    return false;
  };
  // Used when the caller gives no source; its mapped files are released when this read ends.
  DxlElfSymbols ownSymbols;
  DxlSymbolSource* symbols = options.symbols ? options.symbols : &ownSymbols;
  const QDeadlineTimer& deadline = options.deadline;
  QList<QByteArray> lines = dump.split('\n');
  if (lines.isEmpty() || lines[0] != "KAVRO-CRASH-DUMP 1") return fail(QStringLiteral("not a crash dump"));
  // A line the writer did not finish (its run ended in the middle of it) says nothing sure.
  if (!dump.endsWith('\n')) lines.removeLast();
  QMap<QByteArray, QByteArray> fields;
  QMap<QString, quint64> regs;
  QList<quint64> frames, excFrames;
  struct RawThread {
    QByteArray tid;
    QString name;
    QList<quint64> stack;
  };
  QList<RawThread> threads;
  QByteArray maps;
  enum { Head, Context, Maps } section = Head;
  // The writer's last line: a dump without it was cut short (its handler faulted again, its run
  // was killed while it wrote, a full disk). Each part is written whole before the next, so
  // what it holds is read as far as it goes.
  bool ended = false;
  for (int i = 1; i < lines.size(); ++i) {
    // Asking the clock once in 1024 lines keeps the test cheap on a long dump.
    if ((i & 1023) == 0 && deadline.hasExpired()) return fail(QStringLiteral("took too long"));
    const QByteArray& line = lines[i];
    if (section == Context) {
      if (line == "context-end") {
        section = Head;
        continue;
      }
      int tab = line.indexOf('\t');
      if (tab < 0) continue;
      // The key's prefix decides the map: "user.name" with "Bob" becomes user["name"] = "Bob". A
      // key without a known prefix is a model value, read later through run.value.
      QString key = unescape(line.left(tab)), value = unescape(line.mid(tab + 1));
      if (key == "event") {
        // As the run kept them: the latest hundred.
        data.run.events.append(value);
        if (data.run.events.size() > 100) data.run.events.removeFirst();
      } else if (key == "filters") {
        data.run.hasFilters = true;
      } else if (key == "include") {
        data.run.includeShortNames.append(value);
      } else if (key == "exclude") {
        data.run.excludeShortNames.append(value);
      } else if (key.startsWith("user.")) {
        data.run.user.insert(key.mid(5), value);
      } else if (key.startsWith("scene.")) {
        data.run.scene.insert(key.mid(6), value);
      } else {
        data.run.values.insert(key, value);
      }
      continue;
    }
    if (section == Maps) {
      if (line == "maps-end")
        section = Head;
      else
        maps += line + '\n';
      continue;
    }
    if (line == "context-begin") {
      section = Context;
      continue;
    }
    if (line == "maps-begin") {
      section = Maps;
      continue;
    }
    if (line == "end") {
      ended = i + 1 < lines.size();  // its own newline written too
      break;
    }
    int space = line.indexOf(' ');
    // A line without a blank is passed over rather than failing the read.
    if (space < 0) continue;
    QByteArray key = line.left(space), value = line.mid(space + 1);
    bool ok = false;
    if (key == "reg") {
      QList<QByteArray> kv = value.split(' ');
      // Base 0 accepts both "0x1f" and "31"; a number that cannot be read becomes 0.
      if (kv.size() == 2) regs.insert(QString::fromLatin1(kv[0]), kv[1].toULongLong(&ok, 0));
    } else if (key == "frame") {
      if (frames.size() < options.maxFrames) frames.append(value.toULongLong(&ok, 0));
    } else if (key == "stack") {
      // Goes to the last thread in the list, so a stack line before any thread line is dropped.
      if (!threads.isEmpty() && threads.last().stack.size() < options.maxFrames)
        threads.last().stack.append(value.toULongLong(&ok, 0));
    } else if (key == "excframe") {
      if (excFrames.size() < options.maxFrames) excFrames.append(value.toULongLong(&ok, 0));
    } else if (key == "thread") {
      if (threads.size() >= options.maxThreads) continue;
      int sp = value.indexOf(' ');
      // "4242 worker one" gives tid 4242 and the name "worker one"; without a blank the name stays
      // null.
      threads.append({sp < 0 ? value : value.left(sp), sp < 0 ? QString() : QString::fromUtf8(value.mid(sp + 1)), {}});
    } else if (key != "scan") {  // addresses guessed from stack words (older dumps) are no frames
      fields.insert(key, value);
    }
  }
  // The least a record needs. A dump cut short after these two still gives a crash, marked by
  // dumpCutShort.
  if (!fields.contains("signal") || !fields.contains("time")) return fail(QStringLiteral("no signal or time"));
  data.dumpCutShort = !ended;

  const int sig = fields.value("signal").toInt();
  const int code = fields.value("code").toInt();
  data.time = fields.value("time").toLongLong();
  data.handler = QStringLiteral("Sig Handler");
  // An entry count above 1 means the handler was entered again; writeCrashLog then adds the last
  // exception's text.
  data.crashOnceMore = fields.value("entry").toInt() > 1;
  data.run.values.insert("processId", QString::fromLatin1(fields.value("pid")));
  data.run.values.insert("parentProcId", QString::fromLatin1(fields.value("ppid")));
  // Runs after the context lines were stored, so a fact replaces a context value of the same name.
  for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
    if (it.key().startsWith("fact."))
      data.run.values.insert(QString::fromLatin1(it.key().mid(5)), QString::fromUtf8(it.value()));
  // The CPU use at the crash, from the ticks the handler counted.
  if (fields.contains("fact.cpuBusy") && fields.contains("fact.cpuTotal")) {
    // 30 busy ticks out of 120 give 25 percent; a total of zero gives 0 instead of a division by
    // zero.
    const double busy = fields.value("fact.cpuBusy").toDouble(), total = fields.value("fact.cpuTotal").toDouble();
    data.run.values.insert(QStringLiteral("cpuUsage"), QString::number(total > 0 ? busy / total * 100.0 : 0.0, 'g', 9));
  }

  QString signalName, codeName;
  DxlSigHandler::signalName(sig, code, &signalName, &codeName);
  const QString excType = QString::fromUtf8(fields.value("exctype"));
  // An uncaught exception shows its type with the signal in brackets, any other crash the signal
  // alone. Likewise the error is the exception's own text when the dump has one, even an empty
  // one, and otherwise the name of the signal code.
  data.type = excType.isEmpty() ? signalName : QStringLiteral("%1(%2)").arg(excType, signalName);
  data.error = fields.contains("excwhat") ? QString::fromUtf8(fields.value("excwhat")) : codeName;
  bool ok = false;
  data.address = dxlHex18(fields.value("addr").toULongLong(&ok, 0));
  // A signal sent by a process (kill, tgkill, sigqueue) has no fault address: its sender.
  if (fields.contains("sender")) {
    const QList<QByteArray> sender = fields.value("sender").split(' ');
    data.run.values.insert(QStringLiteral("senderPid"), QString::fromLatin1(sender.value(0)));
    data.run.values.insert(QStringLiteral("senderUid"), QString::fromLatin1(sender.value(1)));
  }

  const QList<Mapping> mappings = parseMaps(maps);
  QHash<QString, quint64> bases;
  data.images = imagesFrom(mappings, &bases);
  // The crashed run's addresses and symbol choice: named as that run would have.
  DxlFrameCache frameCache;
  // A dump that does not mention needSymbol counts as having it on; just the value "0" turns it
  // off.
  const FrameNaming naming{symbols, data.run.value("procName"),
                           !data.run.values.contains("needSymbol") || data.run.value("needSymbol") != "0",
                           &frameCache};

  const QByteArray crashedTid = fields.value("tid");
  data.allThreadInfos.clear();
  data.crashThreadInfo.reset();
  for (int i = 0; i < threads.size(); ++i) {
    DxlThreadInfo t;
    t.threadIndex = qint32(i);
    t.threadName = threads[i].name;
    const bool crashed = threads[i].tid == crashedTid;
    // Older dumps hold the crashed thread's frames apart ("frame" lines).
    const QList<quint64>& stack = crashed && threads[i].stack.isEmpty() ? frames : threads[i].stack;
    // Every thread's first address is where it was (the crash, or its interrupted
    // instruction), not a return address.
    if (!makeFrames(stack, mappings, bases, naming, deadline, true, &t.threadStacks))
      return fail(QStringLiteral("took too long"));
    if (crashed) {
      t.isCrashThread = true;
      // A copy, separate from the entry in allThreadInfos: a later change to one has to be made to
      // the other.
      data.crashThreadInfo = std::make_shared<DxlThreadInfo>(t);
    }
    data.allThreadInfos.append(t);
  }
  // The crashed thread may be absent from the thread list. It is then built from the "frame" lines
  // and put first, so threads numbered 0 and 1 become 1 and 2.
  if (!data.crashThreadInfo && !frames.isEmpty()) {
    DxlThreadInfo t;
    t.isCrashThread = true;
    if (!makeFrames(frames, mappings, bases, naming, deadline, true, &t.threadStacks))
      return fail(QStringLiteral("took too long"));
    data.crashThreadInfo = std::make_shared<DxlThreadInfo>(t);
    data.allThreadInfos.prepend(t);
    for (int i = 0; i < data.allThreadInfos.size(); ++i) data.allThreadInfos[i].threadIndex = qint32(i);
    data.crashThreadInfo->threadIndex = 0;
  }
  if (!excType.isEmpty()) {
    data.exp = std::make_shared<DxlException>();
    data.exp->name = excType;
    data.exp->reason = QString::fromUtf8(fields.value("excwhat"));
    data.exp->callStackReturnAddresses = excFrames;
  }
  if (data.exp && !data.exp->callStackReturnAddresses.isEmpty()) {
    data.ocThreadInfo = std::make_shared<DxlThreadInfo>();
    // These are addresses the exception passed through on its way, so the first one too is looked
    // up one byte back.
    if (!makeFrames(data.exp->callStackReturnAddresses, mappings, bases, naming, deadline, false,
                    &data.ocThreadInfo->threadStacks))
      return fail(QStringLiteral("took too long"));
  }

  // Needs the frames of the threads and of the exception. Reading build ids can take long, so the
  // deadline is tested once more after it.
  finishScene(data, symbols);
  if (deadline.hasExpired()) return fail(QStringLiteral("took too long"));

  if (data.crashThreadInfo && !regs.isEmpty()) {
    // A register the dump lacks is printed as zero.
    auto r = [&](const char* n) { return (unsigned long long)regs.value(QString::fromLatin1(n)); };
    const char* four = "%6s: %#018llx %6s: %#018llx %6s: %#018llx %6s: %#018llx\n";
    data.registerDatas =
        cprintf("\nThread %u crashed with X86_64 Thread State:\n", unsigned(data.crashThreadInfo->threadIndex)) +
        cprintf(four, "rax", r("rax"), "rbx", r("rbx"), "rcx", r("rcx"), "rdx", r("rdx")) +
        cprintf(four, "rsi", r("rsi"), "rdi", r("rdi"), "rbp", r("rbp"), "rsp", r("rsp")) +
        cprintf("    r8: %#018llx     r9: %#018llx    r10: %#018llx    r11: %#018llx\n", r("r8"),
                          r("r9"), r("r10"), r("r11")) +
        cprintf("    r12: %#018llx     r13: %#018llx    r14: %#018llx    r15: %#018llx\n",
                          r("r12"), r("r13"), r("r14"), r("r15")) +
        cprintf(four, "rflags", r("rflags"), "cs", r("cs"), "fs", r("fs"), "gs", r("gs"));
  }

  // Has to be made before writeCrashLog, which quotes it for a crash handled twice.
  data.lastExceptionInfo = QStringLiteral("Exception Type: %1\nException Codes: %2 at %3\n")
                               .arg(data.type, data.error, data.address);
  // In the order the threads were walked: each thread's frames, the crashed one announced.
  for (const auto& t : data.allThreadInfos) {
    if (t.isCrashThread) data.lastExceptionInfo += QStringLiteral("Highlighted Thread: %1\n").arg(t.threadIndex);
    data.lastExceptionInfo += t.debugDescription() + '\n';
  }
  data.crashlog = writeCrashLog(data);
  return true;
}

// Takes program, version and user from data.run, the values of the run the record is about,
// because the process writing the log may be a later one. A value the run did not keep leaves its
// place empty.
QString writeCrashLog(const DxlCrashData& data) {
  dxllog::info(QStringLiteral("<INFO> DXL: generate the crash log"));
  const DxlRunFacts& run = data.run;
  auto timeText = [](qint64 ms) { return DxlDeviceUtil::getFullTimeStrBy(double(ms / 1000)); };
  QString log;
  log += QStringLiteral("Handler: %1\n\n").arg(data.handler);
  log += QStringLiteral("Hardware Model: %1\n").arg(run.value("hardwareModel"));
  log += QStringLiteral("Process: %1 [%2]\n").arg(run.value("processName")).arg(run.number("processId"));
  log += QStringLiteral("Path: %1\n").arg(run.value("resourcePath"));
  log += QStringLiteral("Identifier: %1\n").arg(run.value("bundleId"));
  log += QStringLiteral("Version: %1\n").arg(run.value("appVersion"));
  log += QStringLiteral("Code Type: %1\n").arg(QStringLiteral("X86_64"));
  log += QStringLiteral("Parent Process: %1 [%2]\n\n").arg(run.value("parentProcName")).arg(run.number("parentProcId"));
  std::tm tm{};
  time_t secs = time_t(data.time / 1000);
  localtime_r(&secs, &tm);
  // Minutes east of UTC, printed as hours and minutes: 19800 seconds are 330 minutes, and 5 * 100
  // + 30 gives +0530. West of it both parts are negative, so -210 gives -0330.
  long offset = tm.tm_gmtoff / 60;
  log += QStringLiteral("Date/Time: %1\n")
             .arg(QString::asprintf("%d-%02d-%02d %02d:%02d:%02d.%03d %+05d", tm.tm_year + 1900,
                                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                    int(data.time % 1000), int(offset / 60 * 100 + offset % 60)));
  log += QStringLiteral("OS Version: %1\n").arg(run.value("osVer"));
  log += QStringLiteral("Report Version: 11\n");
  if (data.dumpCutShort) log += QStringLiteral("Crash Dump: incomplete (the crash handler did not finish)\n");
  log += '\n';
  for (auto [key, label] : {std::pair{"startTime", "SDK start time: %1\n"},
                            {"backGroundTime", "SDK enter background time: %1\n"},
                            {"resumeTime", "SDK resume time: %1\n"}})
    if (run.number(key) > 0) log += QString::fromLatin1(label).arg(timeText(run.number(key)));
  if (run.number("serverTimeDelta") != 0)
    log += QStringLiteral("SDK server time delta: %1 s\n").arg(run.number("serverTimeDelta") / 1000);
  // Measured from the start time when nothing was recorded since, so the line does not count from
  // 1970.
  qint64 last = run.number("lastRecordTime") > 0 ? run.number("lastRecordTime") : run.number("startTime");
  log += QStringLiteral("last record time delta : %1 ms\n").arg(data.time - last);
  for (auto [key, label] : {std::pair{"sdkVersion", "KBX SDK Version: %1\n"},
                            {"userid", "KBX Registed Uin : %1\n"},
                            {"openudid", "KBX DeviceId: %1\n"},
                            {"pIdentity", "KBX CI UUID: %1\n"}})
    if (!run.value(key).isEmpty()) log += QString::fromLatin1(label).arg(run.value(key));
  log += QStringLiteral("KBX APP KEY: %1\n\n").arg(run.value("appId"));
  if (data.crashOnceMore && !data.lastExceptionInfo.isNull())
    log += QStringLiteral("Last Exception :\n%1\n------\n\n").arg(data.lastExceptionInfo);
  if (data.ocThreadInfo)
    log += QStringLiteral("Last Exception Backtrace :\n") + data.ocThreadInfo->getCurrThreadStackLines() + '\n';
  log += QStringLiteral("Exception Type: %1\n").arg(data.type);
  log += QStringLiteral("Exception Codes: %1 at %2\n").arg(data.error, data.address);
  if (run.values.contains(QStringLiteral("senderPid")))
    log += QStringLiteral("Sent by: pid %1, uid %2\n").arg(run.value("senderPid"), run.value("senderUid"));
  if (data.crashThreadInfo) log += QStringLiteral("Crashed Thread: %1\n\n").arg(data.crashThreadInfo->threadIndex);
  for (const auto& t : data.allThreadInfos) {
    if (!t.threadName.isEmpty()) log += QStringLiteral("Thread %1 Name: %2\n").arg(t.threadIndex).arg(t.threadName);
    log += QStringLiteral("Thread %1%2: \n").arg(t.threadIndex).arg(t.isCrashThread ? " Crashed" : "");
    for (const auto& f : t.threadStacks) log += f.getFullStackLine() + '\n';
    log += '\n';
  }
  if (!data.registerDatas.isEmpty()) log += data.registerDatas + '\n';
  log += QStringLiteral("Binary Images:\n");
  for (const auto& img : data.images) {
    // The main executable is left out as well when no stack passes through it, although
    // finishScene has still noted it in the record.
    if (!data.allStackShortNames.contains(img.sname)) continue;
    // The end shown is the last byte, not one past it: base 0x400000 and size 0x5000 end at
    // 0x404fff. A "+" marks the main executable.
    log += cprintf("%#10llx - %#10llx ", (unsigned long long)img.base,
                             (unsigned long long)(img.base + img.size - 1)) +
           (img.sname == run.value("processName") ? "+" : " ") + img.sname + ' ' + img.cpu + " <" +
           img.uuid + "> " + img.name + '\n';
  }
  return log;
}

}  // namespace dxlcrashdump

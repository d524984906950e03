// The combos file the launcher reads before the program is loaded: what the program writes
// reads back, and anything else (damaged, foreign, oversized, not a file) grabs nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <string>

#include "platform/x11/EarlyHotKeys.h"

namespace early = platform::x11::earlyhotkeys;

namespace {

const char* const kNames[] = {"areacapturehotkey", "desktopcapturehotkey", "recordcapturehotkey"};
constexpr int kNameCount = 3;

int parse(const std::string& text, early::Combo* out = nullptr, int max = early::kMaxCombos) {
  early::Combo scratch[early::kMaxCombos];
  return early::parse(text.data(), text.size(), kNames, kNameCount, out ? out : scratch, max);
}

early::Combo combo(const char* name, uint32_t keysym, uint16_t modifiers) {
  early::Combo c{};
  std::strncpy(c.name, name, early::kMaxNameLength);
  c.keysym = keysym;
  c.modifiers = modifiers;
  return c;
}

TEST(EarlyHotKeysTest, WhatIsWrittenReadsBack) {
  const early::Combo written[] = {combo("areacapturehotkey", 0x61, 0x5), combo("recordcapturehotkey", 0xffbe, 0),
                                  combo("desktopcapturehotkey", 0x1fffffff, 0xfd)};
  char text[early::kMaxFileBytes];
  const size_t n = early::format(written, 3, text, sizeof text);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(text, n),
            "kavro hotkeys 1\nareacapturehotkey 61 5\nrecordcapturehotkey ffbe 0\ndesktopcapturehotkey 1fffffff fd\n");
  early::Combo read[early::kMaxCombos];
  ASSERT_EQ(parse(std::string(text, n), read), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(read[i].name, written[i].name);
    EXPECT_EQ(read[i].keysym, written[i].keysym);
    EXPECT_EQ(read[i].modifiers, written[i].modifiers);
  }
  EXPECT_EQ(parse("kavro hotkeys 1\n"), 0) << "no hot keys at all is a valid file";

  // What could not be read back is not written.
  const early::Combo bad[] = {combo("area capture", 0x61, 0x5), combo("areacapturehotkey", 0, 0x5),
                              combo("areacapturehotkey", 0x61, 0x7)};
  for (const early::Combo& c : bad) EXPECT_EQ(early::format(&c, 1, text, sizeof text), 0u) << c.name;
  EXPECT_EQ(early::format(written, 3, text, 40), 0u) << "too small a buffer";
}

TEST(EarlyHotKeysTest, AnythingButTheFormatGrabsNothing) {
  const std::string head = "kavro hotkeys 1\n";
  const std::string longName(early::kMaxNameLength + 1, 'a');
  std::string tooMany = head;
  for (int i = 0; i < early::kMaxCombos + 1; ++i) tooMany += "areacapturehotkey 61 5\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no header", "areacapturehotkey 61 5\n"},
      {"another version", "kavro hotkeys 2\nareacapturehotkey 61 5\n"},
      {"last line cut", head + "areacapturehotkey 61 5"},
      {"a field missing", head + "areacapturehotkey 61\n"},
      {"a field too many", head + "areacapturehotkey 61 5 1\n"},
      {"two spaces", head + "areacapturehotkey  61 5\n"},
      {"empty line", head + "\n"},
      {"carriage return", head + "areacapturehotkey 61 5\r\n"},
      {"a NUL inside", head + std::string("areacapture\0hotkey 61 5\n", 24)},
      {"unknown action", head + "scrollcapturehotkey 61 5\n"},
      {"a name too long", head + longName + " 61 5\n"},
      {"the same action twice", head + "areacapturehotkey 61 5\nareacapturehotkey 62 5\n"},
      {"keysym 0", head + "areacapturehotkey 0 5\n"},
      {"keysym past 29 bits", head + "areacapturehotkey 20000000 5\n"},
      {"keysym of 9 digits", head + "areacapturehotkey 000000061 5\n"},
      {"keysym with a prefix", head + "areacapturehotkey 0x61 5\n"},
      {"keysym in capitals", head + "areacapturehotkey FF 5\n"},
      {"keysym signed", head + "areacapturehotkey -61 5\n"},
      {"modifiers past a byte", head + "areacapturehotkey 61 105\n"},
      {"modifiers with Lock", head + "areacapturehotkey 61 2\n"},
      {"modifiers empty", head + "areacapturehotkey 61 \n"},
      {"more lines than allowed", tooMany},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), -1) << c.what;
  EXPECT_EQ(parse(head + "areacapturehotkey 61 5\ndesktopcapturehotkey 64 5\n", nullptr, 1), -1)
      << "more lines than the caller has room for";
}

TEST(EarlyHotKeysTest, OnlyARegularFileWithinTheCapIsRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  early::Combo out[early::kMaxCombos];
  const auto read = [&](const QString& path) {
    return early::readFile(QFile::encodeName(path).constData(), kNames, kNameCount, out, early::kMaxCombos);
  };
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  const QByteArray good = "kavro hotkeys 1\ndesktopcapturehotkey 64 5\n";
  EXPECT_EQ(read(write("good", good)), 1);
  EXPECT_EQ(out[0].keysym, 0x64u);
  EXPECT_EQ(read(dir.filePath("missing")), -1);
  EXPECT_EQ(read(dir.path()), -1) << "a folder";
  // A pipe with no writer would block a plain open: refused at once.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
  EXPECT_EQ(read(dir.filePath("fifo")), -1);
  // A huge file (sparse) is refused without being read.
  QFile big(write("big", good));
  ASSERT_TRUE(big.resize(qint64(1) << 32));
  EXPECT_EQ(read(big.fileName()), -1);
}

}  // namespace

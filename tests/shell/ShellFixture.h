/*
 * Each test derived from ShellTest runs against fakes: SetUp installs them, the code under test
 * calls them in place of the real parts, and they append a line to the shared callLog(). A test
 * then compares that log with the calls it expects, in order. Analytics events arrive there
 * through an observer, and are also kept whole in the fixture. TearDown takes the singletons down
 * first and removes the fakes after them, so anything logged during the shutdown still finds its
 * recorder.
 */
#pragma once
// What the shell's tests share: a fresh home and settings per test, the shell's singletons
// dropped between tests, and recorders for the roads the shell hands over to, for the
// recording library and for analytics.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "crashreporter/CrashReporter.h"
#include "platform/foundation/Analytics.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/foundation/SystemInfo.h"
#include "platform/x11/HotKeyCenter.h"
#include "settings/Setting.h"
#include "shell/Handoff.h"
#include "shell/RecordFramework.h"
#include "shell/Tray.h"
#include "shell/WyAboutWindowController.h"
#include "stickers/SPManager.h"
#include "stickers/StickerListModel.h"
#include "support/FreshSettings.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// Stands in the global namespace, where the Qt types live, because gtest finds PrintTo by
// argument-dependent lookup.
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace shelltest {

// One log for everything the tests watch, so the order of calls across parts shows.
inline QStringList& callLog() {
  static QStringList log;
  return log;
}

class RecordingHandoff : public shell::Handoff {
 public:
  void startCapture(unsigned type) override { callLog() << QString("capture %1").arg(type); }
  void showCountDown() override { callLog() << "countdown"; }
  shell::SpaceToEditPrompt makeSpaceToEditPrompt() override {
    callLog() << "make prompt";
    auto* w = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    w->resize(148, 40);
    prompt = w;
    // The closure holds the widget itself, not this object. Once it has run, the QPointer in
    // prompt reads null, which shows a test that the prompt is gone.
    return {w, [w] {
              callLog() << "close prompt";
              delete w;
            }};
  }
  void editImage(const platform::Image& image, const QString& name) override {
    // A 40 by 30 image named "a" logs "edit 40x30 a". The name is filled in last, so a percent
    // sign in it is not taken for a placeholder.
    callLog() << QString("edit %1x%2 %3").arg(image.pixelSize().width()).arg(image.pixelSize().height()).arg(name);
  }
  bool editorExists() override { return editorOpen; }
  bool editorOpening() override { return editorPending; }
  void prepareEditor() override { callLog() << "prepare editor"; }
  void dropUnshownEditor() override { callLog() << "drop unshown editor"; }
  void editorSave() override { callLog() << "save"; }
  void editorSaveToClipboard() override { callLog() << "save to clipboard"; }
  void closeEditor() override { callLog() << "close editor"; }
  void showPreferences() override { callLog() << "preferences"; }
  bool preferencesExist() override { return false; }
  void offerStickerPack(const StickerListModel& pack, const QRect&) override {
    callLog() << "offer " + pack.productId;
  }

  bool editorOpen = false;
  bool editorPending = false;
  QPointer<QWidget> prompt;
};

// Reports 1 at once and ignores the delegate, so no callbacks follow from here.
inline signed char recordStart(const ZRRecordManagerDelegate*) {
  callLog() << "ZRStartRecord";
  return 1;
}
inline void recordSetChannel(const char* channel) { callLog() << QString("ZRRecordSetChannel %1").arg(channel); }
inline void recordStartStat() { callLog() << "ZRRecordStartStat"; }
inline const shell::record::Functions kFakeFramework{&recordStart, &recordSetChannel, &recordStartStat};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here leaves SetUp before any fake is installed; gtest skips the test body but
    // still runs TearDown.
    ASSERT_TRUE(settings_.start());
    platform::services::setForTesting({});
    SPManager::resetSharedInstanceForTesting();
    callLog().clear();
    shell::Handoff::setForTesting(&handoff_);
    shell::record::setFunctionsForTesting(&kFakeFramework);
    platform::analytics::setSinkPathForTesting(settings_.homePath() + "/analytics.jsonl");
    // Captures the fixture, so TearDown must clear it before the fixture is destroyed.
    platform::analytics::setObserverForTesting([this](const platform::analytics::Event& e) {
      events_ << e;
      callLog() << "event " + e.name;
    });
  }

  void TearDown() override {
    Tray::resetSharedInstanceForTesting();
    // The tray's sticker check may still run on the pool: the sticker manager goes after it.
    EXPECT_TRUE(platform::dispatch::waitForGlobalQueuesForTesting(30000));
    SPManager::resetSharedInstanceForTesting();
    WyAboutWindowController::releaseSharedInstance();
    platform::x11::HotKeyCenter::resetSharedCenterForTesting();
    CrashReporter::resetForTesting();
    // Widgets given to deleteLater() go now, as no event loop runs between tests to do it; the
    // loop below then meets only those still alive.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    platform::analytics::setObserverForTesting({});
    platform::analytics::setSinkPathForTesting({});
    shell::record::setFunctionsForTesting(nullptr);
    shell::Handoff::setForTesting(nullptr);
    platform::system::setFilesForTesting({}, {});
    settings_.stop();
  }

  // Names in order of arrival, repeats included.
  QStringList eventNames() const {
    QStringList names;
    for (const auto& e : events_) names << e.name;
    return names;
  }

  kavro::testing::FreshSettings settings_;
  RecordingHandoff handoff_;
  QList<platform::analytics::Event> events_;
};

}  // namespace shelltest

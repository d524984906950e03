/*
 * Gives each reporter test its own home folder, resets the shared reporter state before and after
 * it, and records the log lines it causes. SetUp resets first and only then raises the log level
 * and installs the sink, because resetAll sets the level to 0. The sink appends to a list under a
 * mutex, so lines may come from other threads, and tests search that list through logged().
 */
#pragma once
// Every reporter test starts from a fresh home, fresh singletons and a captured log.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <mutex>

#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/util/DxlUtil.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/ServiceConfig.h"
#include "support/TestEnvironment.h"

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAll();
    dxlLogLevel = 5;
    dxllog::setSinkForTesting([this](const QString& line) {
      std::lock_guard l(logMutex_);
      log_.append(line);
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it is removed before the object goes away.
    dxllog::setSinkForTesting({});
    resetAll();
  }
  static void resetAll() {
    DxlFilePersistHandler::resetForTesting();
    DxlModelBase::resetForTesting();
    DxlProtocolDataRegister::resetForTesting();
    DxlDeviceUtil::setClockForTesting({});
    DxlNetworkUtil::resetForTesting();
    platform::appinfo::resetForTesting();
    platform::services::setForTesting({});
    dxlLogLevel = 0;
  }
  QStringList log() {
    std::lock_guard l(logMutex_);
    return log_;
  }
  // Matches a whole line exactly, not a part of one.
  bool logged(const QString& line) { return log().contains(line); }

  // Runs python3 with the script and arguments; its standard output, trimmed.
  static QString python(const QString& script, const QStringList& args = {}) {
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
      ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
      return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }

  // As a member it exists before SetUp and outlives TearDown, so both resets run inside the
  // isolated home.
  kavro::testing::IsolatedHome home_;

 private:
  std::mutex logMutex_;
  QStringList log_;
};

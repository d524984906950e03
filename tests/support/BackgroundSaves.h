#pragma once
// Image files are written on workers; a test that looks at the file or the toast first lets
// the main queue run until every save it started has reported.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include "Base/Util/ImageCapture.h"
#include "platform/foundation/Folders.h"

namespace kavro::testing {

inline void waitForBackgroundSaves() {
  const bool done = QTest::qWaitFor([] { return ImageCapture::savesInFlight() == 0; }, 60000);
  EXPECT_TRUE(done) << "a background save did not report within a minute";
}

// Once the saves have reported: the one picture in Downloads, in 32-bit RGB; null (and a
// failure) when there is not exactly one file.
inline QImage theOnlySavedPicture() {
  waitForBackgroundSaves();
  const QString folder = platform::folders::downloads();
  const QStringList files = QDir(folder).entryList(QDir::Files);
  EXPECT_EQ(files.size(), 1) << "pictures saved: " << files.join(' ').toStdString();
  if (files.size() != 1) return {};
  return QImage(folder + "/" + files.first()).convertToFormat(QImage::Format_RGB32);
}

}  // namespace kavro::testing

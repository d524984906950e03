// The shared library shows its C functions and constants and nothing else.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

namespace {

TEST(ExportsTest, OnlyThePublicSymbolsAreVisible) {
  QProcess nm;
  nm.start("nm", {"-D", "--defined-only", ZR_LIBRARY_PATH});
  ASSERT_TRUE(nm.waitForFinished(30000)) << "nm did not run";
  ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
  // Every symbol the dynamic table defines, local ones included: nothing of the C++ inside
  // is listed, bound or not.
  QStringList names;
  for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
    names << line.section(' ', -1);
  names.sort();
  QStringList expected{
      // functions
      "ZRStartRecord", "ZRStartRecordWithSwitch", "ZRStartRecordForParlo", "ZRCancelRecord", "ZRIsRecording",
      "ZRRecordStartStat", "ZRRecordStatEvent", "ZRRecordSetChannel", "ZRRecordClearTempFiles", "__NO_NSLog__",
      // constants and the log level
      "ZRRecordSDKVersionString", "ZRRecordSDKVersionNumber", "ddLogLevel",
      "ZRRecordSettingKeyCaptureMouseClick", "ZRRecordSettingKeyCaptureAudioInput",
      "ZRRecordSettingKeyMaximumRecordTimeInSeconds", "ZRRecordSettingKeyRecordTimeScale",
      "ZRRecordSettingKeyGIFTimeScale", "ZRRecordSettingKeyHighResolution", "ZRRecordSettingLastSavePath",
      "ZRRecordSettingKeySaveFileType", "ZRRecordSettingKeyChannel", "ZRRecordSettingKeyPlaySound",
      "ZRNotificationSelectDidBegin", "ZRNotificationStartRecord", "ZRNotificationSelectDidFinish",
      "ZRNotificationSelectCountDownFinish", "ZRNotificationRecordDidStarted", "ZRNotificationEndRecord",
      "ZRNotificationCancelRecord", "ZRNotificationPrepareToCapture", "ZRSelectRectValue", "ZRSelectDiplayIDValue",
      "MagnifierViewWidth", "MagnifierViewHeight", "XOffsetWithMouseLocation", "YOffsetWithMouseLocation",
      "MinOffsetWithScreenEdge",
      // the GIF encoder's C helpers
      "GifColorMake", "GifColorIsEqual", "GifColorVariance", "GifColorAverage", "lzwbuffer_create",
      "lzwbuffer_create_data", "lzwbuffer_add_bit", "lzwbuffer_get_bit", "lzwbuffer_bytes_used", "lzwbuffer_free"};
  expected.sort();
  EXPECT_EQ(names.join(' ').toStdString(), expected.join(' ').toStdString());
}

}  // namespace

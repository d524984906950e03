// The library's exported constants.
#include "ZRRecordSDK/ZRRecordSDK.h"

// The # operator makes the text equal to the name: ZRSelectRectValue holds "ZRSelectRectValue".
// Renaming a constant therefore changes its value as well.
#define ZR_NAMED_STRING(name) extern "C" const char name[] = #name

ZR_NAMED_STRING(ZRRecordSettingKeyCaptureMouseClick);
ZR_NAMED_STRING(ZRRecordSettingKeyCaptureAudioInput);
// Spelled out because the value ends in 1, unlike the name; look the setting up through the
// constant.
extern "C" const char ZRRecordSettingKeyMaximumRecordTimeInSeconds[] = "ZRRecordSettingKeyMaximumRecordTimeInSeconds1";
ZR_NAMED_STRING(ZRRecordSettingKeyRecordTimeScale);
ZR_NAMED_STRING(ZRRecordSettingKeyGIFTimeScale);
ZR_NAMED_STRING(ZRRecordSettingKeyHighResolution);
ZR_NAMED_STRING(ZRRecordSettingLastSavePath);
ZR_NAMED_STRING(ZRRecordSettingKeySaveFileType);
ZR_NAMED_STRING(ZRRecordSettingKeyChannel);
ZR_NAMED_STRING(ZRRecordSettingKeyPlaySound);

ZR_NAMED_STRING(ZRNotificationSelectDidBegin);
ZR_NAMED_STRING(ZRNotificationStartRecord);
ZR_NAMED_STRING(ZRNotificationSelectDidFinish);
ZR_NAMED_STRING(ZRNotificationSelectCountDownFinish);
ZR_NAMED_STRING(ZRNotificationRecordDidStarted);
ZR_NAMED_STRING(ZRNotificationEndRecord);
ZR_NAMED_STRING(ZRNotificationCancelRecord);
ZR_NAMED_STRING(ZRNotificationPrepareToCapture);
// Keys into the userInfo of ZRNotificationSelectDidFinish: the selected rectangle and the
// display's number.
ZR_NAMED_STRING(ZRSelectRectValue);
ZR_NAMED_STRING(ZRSelectDiplayIDValue);

extern "C" {
// Braces alone do not give a const external linkage; that takes an earlier extern declaration.
const double MagnifierViewWidth = 110;
const double MagnifierViewHeight = 122;
const double XOffsetWithMouseLocation = 15;
const double YOffsetWithMouseLocation = 15;
const double MinOffsetWithScreenEdge = 15;
}

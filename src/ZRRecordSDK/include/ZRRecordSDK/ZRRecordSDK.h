#pragma once
// Public C interface of the recording library: the functions a host calls and the constants
// it may use. Every string constant holds its own name as its value, except the one noted.
#ifdef __cplusplus
extern "C" {
#endif

extern const unsigned char ZRRecordSDKVersionString[];
extern const double ZRRecordSDKVersionNumber;

// User-defaults keys of the recording settings.
extern const char ZRRecordSettingKeyCaptureMouseClick[];
extern const char ZRRecordSettingKeyCaptureAudioInput[];
extern const char ZRRecordSettingKeyMaximumRecordTimeInSeconds[];  // "...Seconds1"
extern const char ZRRecordSettingKeyRecordTimeScale[];
extern const char ZRRecordSettingKeyGIFTimeScale[];
extern const char ZRRecordSettingKeyHighResolution[];
extern const char ZRRecordSettingLastSavePath[];
extern const char ZRRecordSettingKeySaveFileType[];
extern const char ZRRecordSettingKeyChannel[];
extern const char ZRRecordSettingKeyPlaySound[];

// Notifications the stages of one recording exchange on the default centre.
extern const char ZRNotificationSelectDidBegin[];
extern const char ZRNotificationStartRecord[];
extern const char ZRNotificationSelectDidFinish[];
extern const char ZRNotificationSelectCountDownFinish[];
extern const char ZRNotificationRecordDidStarted[];
extern const char ZRNotificationEndRecord[];
extern const char ZRNotificationCancelRecord[];
extern const char ZRNotificationPrepareToCapture[];
// User-info keys of ZRNotificationSelectDidFinish: the selected rectangle (QRectF, points,
// origin at the display's lower left) and the display ID (unsigned 32-bit).
extern const char ZRSelectRectValue[];
extern const char ZRSelectDiplayIDValue[];

// Magnifier layout, in points.
extern const double MagnifierViewWidth;
extern const double MagnifierViewHeight;
extern const double XOffsetWithMouseLocation;
extern const double YOffsetWithMouseLocation;
extern const double MinOffsetWithScreenEdge;

// Level of the library's logger; 0 when the library is loaded.
extern unsigned long ddLogLevel;

// A recording a messenger asked for. The host fills it; the library copies it and hands the
// copy back with the export result. It is a messenger request when appId, uin and chatType
// are non-zero and name (UTF-8) has at least one character.
typedef struct ZRParloSession {
  unsigned long long appId;
  unsigned long long uin;
  unsigned long long chatType;
  const char* name;
} ZRParloSession;

// What the host wants to hear about a recording. Every member may be null: a null function
// is a message the host does not answer. The library copies the structure at each start;
// `context` is passed back untouched and must stay valid until another start replaces the
// delegate or ZRCancelRecord ends the flow. Calls arrive on the main thread. `error` is
// null on success, else a UTF-8 description; `manager` identifies the flow's manager.
typedef struct ZRRecordManagerDelegate {
  void* context;
  void (*recordManagerWithSavingToPath)(void* context, void* manager, const char* savePath,
                                        signed char copyToPasteboard, const char* error);
  void (*recordManagerWithSavingToPathParloSession)(void* context, void* manager, const char* savePath,
                                                    signed char copyToPasteboard, const char* error,
                                                    const ZRParloSession* session);
  void (*changeRecordToOtherOperation)(void* context, void* manager);
} ZRRecordManagerDelegate;

// Starts a recording: the area selection on every screen. `delegate` may be null. The
// delegate is replaced even when the start is refused. Answers 0 while a recording is under
// way or when none can start, 1 when it started.
signed char ZRStartRecord(const ZRRecordManagerDelegate* delegate);
// As ZRStartRecord, with the record/capture switch panels.
signed char ZRStartRecordWithSwitch(const ZRRecordManagerDelegate* delegate);
// As ZRStartRecordWithSwitch, for a messenger's request; `session` may be null.
signed char ZRStartRecordForParlo(const ZRRecordManagerDelegate* delegate, const ZRParloSession* session);
// Ends whatever runs (selection, capture, player); always 1.
signed char ZRCancelRecord(void);
// 1 while a selection, countdown or capture is under way.
signed char ZRIsRecording(void);
// Starts the once-per-launch upload of the usage counters, when a statistics service is
// configured.
void ZRRecordStartStat(void);
// Adds one to the usage counter of the key (UTF-8); unknown keys and null are ignored.
void ZRRecordStatEvent(const char* key);
// Stores the channel (UTF-8) the usage counters are reported under; null or "" is ignored.
void ZRRecordSetChannel(const char* channel);
// Removes everything in the recordings folder.
void ZRRecordClearTempFiles(void);

// The library's debug output: takes printf-style arguments and prints nothing.
void __NO_NSLog__(const char* format, ...);

#ifdef __cplusplus
}
#endif

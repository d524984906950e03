#pragma once
// The three functions of the recording library the application calls. They go through this
// table so tests can watch the calls.
struct ZRRecordManagerDelegate;

namespace shell::record {

struct Functions {
  signed char (*startRecord)(const ZRRecordManagerDelegate* delegate);
  void (*setChannel)(const char* channel);
  void (*startStat)();
};

const Functions& functions();

// Raw movies that no running program marks as in use (an earlier run that was killed or lost
// its player): removed on a worker at start, without loading the library.
void clearLeftovers();
// Null restores the library's own functions.
void setFunctionsForTesting(const Functions* functions);

}  // namespace shell::record

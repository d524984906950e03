// The shared library's own translation unit; everything it exports comes from
// ZRRecordSDK_core, linked whole, and exports.map decides what is visible.
#include "flow/FSSLogger.h"

namespace {
// Loading the library sets up its logger, before any exported function is called.
const bool g_loaded = (FSSLogger::load(), true);
}  // namespace

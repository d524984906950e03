#include "capture/CaptureEnds.h"

namespace {
CaptureEnds* g_ends = nullptr;
}

CaptureEnds* CaptureEnds::current() { return g_ends; }

void CaptureEnds::install(CaptureEnds* ends) { g_ends = ends; }

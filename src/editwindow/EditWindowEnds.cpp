/*
 * Holds the one installed EditWindowEnds pointer, without owning it.
 */
#include "editwindow/EditWindowEnds.h"

namespace {
EditWindowEnds* g_ends = nullptr;
}

EditWindowEnds* EditWindowEnds::current() { return g_ends; }

void EditWindowEnds::install(EditWindowEnds* ends) { g_ends = ends; }

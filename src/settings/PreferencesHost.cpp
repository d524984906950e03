#include "settings/PreferencesHost.h"

#include <atomic>

namespace {
std::atomic<PreferencesHost*> g_host{nullptr};
}

PreferencesHost* PreferencesHost::current() { return g_host.load(); }

void PreferencesHost::install(PreferencesHost* host) { g_host.store(host); }

/*
 * Two atomic slots let registration, override and lookup run without a lock; the override is
 * checked first, and the getter is called on each lookup.
 */
#include "yrtc_entry.h"

#include <atomic>

namespace yrtc {

namespace {
std::atomic<IYRTC*> g_installed{nullptr};
std::atomic<IYRTC* (*)()> g_getter{nullptr};
}  // namespace

IYRTC* rtcEntry() {
    if (IYRTC* installed = g_installed.load()) return installed;
    IYRTC* (*getter)() = g_getter.load();
    return getter ? getter() : nullptr;
}

void setRtcEntryGetter(IYRTC* (*getInstance)()) { g_getter.store(getInstance); }

void setRtcEntryForTesting(IYRTC* entry) { g_installed.store(entry); }

}  // namespace yrtc

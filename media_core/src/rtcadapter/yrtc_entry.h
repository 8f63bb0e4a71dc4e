// The one way of the media engine to the RTC stack's entry object. The
// adapter asks for it anew before every call and keeps no pointer to it.
#pragma once

#include "IYRTC.h"

namespace yrtc {

// The entry object to call now: the one a test installed, else the stack's
// process-wide object (null while no stack is registered).
IYRTC* rtcEntry();

// The stack registers its getInstance here; until then rtcEntry() answers
// null and the adapter refuses its calls with an error.
void setRtcEntryGetter(IYRTC* (*getInstance)());

// Points every later rtcEntry() at `entry` (not owned; null restores the
// stack's object). For tests and fault injection.
void setRtcEntryForTesting(IYRTC* entry);

}  // namespace yrtc

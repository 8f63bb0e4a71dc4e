#ifndef RTC_BASE_CHECKS_H_
#define RTC_BASE_CHECKS_H_

// The check macros (RTC_CHECK, RTC_DCHECK, RTC_CHECK_EQ, RTC_NOTREACHED, ...)
// come from the audio-processing package that every consumer of this layer
// links statically: its rtc::FatalMessage is the one definition in the
// process image, so we use its header instead of declaring a second one.
#include <webrtc/base/checks.h>

#endif  // RTC_BASE_CHECKS_H_

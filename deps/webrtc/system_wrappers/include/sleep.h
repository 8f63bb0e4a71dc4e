#ifndef SYSTEM_WRAPPERS_INCLUDE_SLEEP_H_
#define SYSTEM_WRAPPERS_INCLUDE_SLEEP_H_

namespace webrtc {
// Defined by the audio-processing package's static library.
void SleepMs(int msecs);
}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_SLEEP_H_

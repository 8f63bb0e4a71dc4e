#pragma once

#include "live/yrtc_pull_stream.h"

namespace yms {

// The RTC pull kind whose audio goes through NetEq inside the core's source
// (jitter buffer, loss concealment, time stretching); link-mic audio is
// switched by the source. Everything else is YRtcPullStream's.
class YRtcPullStreamNetEQ : public YRtcPullStream {
 public:
  YRtcPullStreamNetEQ(YmsEngineInputStreamEvent* events, std::unique_ptr<PullKindHost> host, int64_t scheduleMs,
                      SpeakerAccess speaker = SpeakerAccess::fromManager());
};

}  // namespace yms

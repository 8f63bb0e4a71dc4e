/*
 * Passes the base class a flavour that switches NetEq audio on and gives the name used in the
 * logs.
 */
#include "live/yrtc_pull_stream_neteq.h"

namespace yms {

YRtcPullStreamNetEQ::YRtcPullStreamNetEQ(YmsEngineInputStreamEvent* events, std::unique_ptr<PullKindHost> host,
                                         int64_t scheduleMs, SpeakerAccess speaker)
    : YRtcPullStream(Flavor{"YRtcPullStreamNetEQ", true}, events, std::move(host), scheduleMs, std::move(speaker)) {}

}  // namespace yms

// The publish stream's handling of what the server sends (RTCP compounds:
// receiver reports, NACK, REMB, PLI, FIR, BYE; anything else as RTP), with a
// send history to answer NACKs from.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "YaloRtcPushStream.h"
#include "common/LibraryState.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static webrtc::SimulatedClock* clock = [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        yrtc::standalone::setRoomConfig(std::make_shared<yrtc::RoomConfig>());
        return new webrtc::SimulatedClock(int64_t(1000000000));
    }();
    static yrtc::standalone::YaloRtcPushStream* stream = [] {
        auto* s = new yrtc::standalone::YaloRtcPushStream(clock);
        s->setSenderForTest([](const uint8_t*, int32_t n) { return n; });
        // Video sequence numbers 1..40 and audio 1..10 in the histories.
        uint8_t unit[1500] = {0x65};
        const int32_t offset = 0;
        for (uint32_t i = 0; i < 20; ++i) s->onVideoEncodedData(unit, 1500, 1, &offset, i * 50);
        for (uint32_t i = 0; i < 10; ++i) s->onAudioEncodedData(unit, 100, i * 20);
        return s;
    }();
    stream->onData(data, static_cast<int32_t>(size));
    clock->AdvanceTimeMilliseconds(7);
    return 0;
}

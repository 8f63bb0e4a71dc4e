// Built on the public header only, linked against libyrtc.so.
#include <stdio.h>

#include "yrtc/IYRTC.h"

// Runs init, one video and one audio push through the data sink and release as an outside program
// would, and gives each failed step its own exit status. Both results are read right after their
// calls, so the callbacks have to run before init and release return; code starts at 1 to catch
// one that does not.
int main() {
    yrtc::IYRTC* rtc = yrtc::getYRTC();
    if (!rtc || rtc != yrtc::getYRTC()) return 1;
    int code = 1;
    std::string message;
    auto config = std::make_shared<yrtc::RoomConfig>();
    config->lite = 1;
    rtc->init("app", "tok", "u1", "g1", 0, config, [&](int c, std::string m) {
        code = c;
        message = m;
    }, 0);
    if (code != 0 || message != "success") return 2;
    // Without a publish stream the sink drops what it gets.
    yrtc::IYRTCEncodedDataSink* sink = yrtc::getYRTCEncodedDataSink();
    if (!sink || sink != yrtc::getYRTCEncodedDataSink()) return 4;
    const uint8_t unit[] = {0x65, 1, 2, 3};
    const int32_t offsets[] = {0};
    sink->onVideoEncodedData(unit, 4, 1, offsets, 40);
    sink->onAudioEncodedData(unit, 4, 40);
    rtc->release([&](int c, std::string m) {
        code = c;
        message = m;
    });
    if (code != 0 || message != "success") return 3;
    printf("yrtc consumer ok\n");
    return 0;
}

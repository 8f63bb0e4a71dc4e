// Built on the public header only, linked against libyrtc.so.
#include <stdio.h>

#include "yrtc/IYRTC.h"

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
    rtc->release([&](int c, std::string m) {
        code = c;
        message = m;
    });
    if (code != 0 || message != "success") return 3;
    printf("yrtc consumer ok\n");
    return 0;
}

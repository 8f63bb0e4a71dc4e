// Records the RTC stack hands to the media engine's statistics listeners.
#pragma once

#include <string>
#include <vector>

namespace yrtc {

struct StreamStatistics {
    int pktLost = -1;
    int rtt = -1;
    int fps = -1;
    int vViewFps = -1;
    int vMediaFps = -1;
    int remoteA = -1;
    int remoteB = -1;
    int afps = -1;
    int aViewFps = -1;
    int aMediaFps = -1;
    int remoteC = -1;
    int remoteD = -1;
    int videoBitrate = -1;
    int audioBitrate = -1;
    int videoBreakRate = -1;
    int remoteE = -1;
    std::vector<int> remoteSeries;
    int audioBreakRate = -1;
    int quality = -1;
    int delay = -1;
    int remoteF = -1;
    int audioJitter = -1;
    int videoJitter = -1;
    int audioPktLost = -1;
    float audioVol = 0.0f;
    bool valid = false;
};

struct TimeStatistics {
    int rtcHostElapsed = -1;
    int retryRtcHost = 0;
    std::string rtcHost;
    int sdpOfferElapsed = -1;
    int iceElapsed = -1;
    int firstRtpElapsed = -1;
    int firstVideoElapsed = -1;
    int firstVideoAbsTime = -1;
    int extraTiming1 = -1;
    int lastVideoAbsTime = -1;
    int extraTiming2 = -1;
    std::string country;
    std::string city;
    std::string isp;
    int ntpOffsetMs = -1;
};

}  // namespace yrtc

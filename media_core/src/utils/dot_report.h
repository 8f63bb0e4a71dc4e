// The report events of the media core, their records, and the seam to the
// reporter that builds and posts them. The reporter (DotPoint) registers
// itself with setDotReporter() when the library loads; a test may register a
// reporter of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The event type; the value travels as the report's "action".
enum DotType {
    DOT_INIT = 1,
    DOT_PUBLISH = 2,
    DOT_UNPUBLISH = 3,
    DOT_SUBSCRIBE = 4,
    DOT_UNSUBSCRIBE = 5,
    DOT_RELEASE = 6,
    DOT_STATISTICS = 7,
    DOT_LINK_MIC = 8,
    DOT_CAMERA = 9,
    DOT_MIC = 10,
    DOT_TIME_STATISTICS = 12,
    DOT_RTMP = 15,
};

// One stream's statistics, local (published) or remote. Fields a source does
// not measure hold -1.
struct StreamStatistics {
    int32_t pktLost = 0;
    int32_t audioPktLost = 0;
    int32_t rtt = 0;
    int32_t fps = 0;
    int32_t sendVideoViewFps = 0;   // local stream: captured
    int32_t sendVideoMediaFps = 0;  // local stream: encoded
    int32_t recvVideoMediaFps = 0;  // remote stream: decoded
    int32_t recvVideoViewFps = 0;   // remote stream: rendered
    int32_t audioFps = 0;
    int32_t sendAudioViewFps = 0;
    int32_t sendAudioMediaFps = 0;
    int32_t recvAudioMediaFps = 0;
    int32_t recvAudioViewFps = 0;
    int32_t videoBitrate = 0;
    int32_t audioBitrate = 0;
    double videoBreakRate = 0.0;
    int32_t videoBreakCount = 0;
    std::vector<int32_t> videoBreakTimes;
    double audioBreakRate = 0.0;
    int32_t quality = 0;
    int32_t delay = 0;
    int32_t p2pDelay = 0;
    int32_t audioJitter = 0;
    int32_t videoJitter = 0;
    float audioVol = 0.0f;  // 0.0 to 1.0
    bool reportEnabled = true;  // the record may be sent as a statistics report
    int32_t videoDataState = 0; // media state counter of the statistics store
    std::string rtmpStreamIndex;
    std::string rtmpStreamUrl;
};

// RTC connection timings of one stream, in ms unless noted.
struct DotStructTiming {
    int32_t rtcHostElapsed = -1;
    int32_t retryRtcHost = 0;  // a count
    std::string rtcHost;
    int32_t sdpOfferElapsed = -1;
    int32_t iceElapsed = -1;
    int32_t firstRtpElapsed = -1;
    int32_t firstVideoElapsed = -1;
    int32_t firstVideoAbsTime = -1;
    int32_t lastVideoAbsTime = -1;
    std::string country;
    std::string area;
    std::string dma;
    int32_t reserved = -1;  // not reported
};

// The event record; "0" as stream id is the local, published stream.
struct DotStruct {
    std::string streamId = "0";
    std::string linkMicId;
    int32_t linkMicAction = 0;
    int32_t cameraAction = 0;
    int32_t micAction = 0;
    std::string deviceName;
    DotStructTiming timing;
    StreamStatistics statistics;
    uint64_t linkMicStartTime = 0;  // when a link-mic began (ms); not reported
};

class IDotReporter {
public:
    virtual ~IDotReporter() = default;
    // Queues one event; returns at once and never fails toward the caller.
    virtual void sendDot(DotType type, uint64_t startTime, uint64_t endTime, int result, const DotStruct& payload,
                         const std::string& text) = 0;
};

// The process-wide reporter (not owned; null: none).
void setDotReporter(IDotReporter* reporter);
IDotReporter* dotReporter();
// Hands the event to the reporter when one is registered.
void sendDotEvent(DotType type, uint64_t startTime, uint64_t endTime, int result, const DotStruct& payload,
                  const std::string& text);

// The report events of the media core, their records, and the seam to the
// reporter that builds and posts them. The reporter (DotPoint) registers
// itself with setDotReporter() when the library loads; a test may register a
// reporter of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "YaloMediaEngineTypes.h"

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

// One stream's statistics (the engine's public record).
using yalo::StreamStatistics;

// RTC connection timings of one stream, in ms unless noted.
struct DotStructTiming {
    int32_t rtcHostElapsed = -1;
    int32_t retryRtcHost = 0;  // a count
    std::string rtcHost;
    int32_t sdpOfferElapsed = -1;
    int32_t iceElapsed = -1;
    int32_t firstRtpElapsed = -1;
    int32_t firstVideoElapsed = -1;
    int64_t firstVideoAbsTime = -1;  // wall-clock ms since 1970
    int64_t lastVideoAbsTime = -1;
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

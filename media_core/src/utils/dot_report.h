// The report events the utilities send, and the seam to the reporter that
// builds and posts them. The reporter (DotPoint) registers itself with
// setDotReporter(); until one is registered, events go nowhere.
#pragma once

#include <cstdint>
#include <string>

enum DotType {
    DotType_InitSdk = 1,
    DotType_Publish = 2,
    DotType_UnPublish = 3,
    DotType_Subscribe = 4,
    DotType_Statistics = 7,
    DotType_LinkMic = 8,
    DotType_StreamTiming = 12,
    DotType_StreamEvent = 15,
};

struct StreamStatistics {
    int fps = 0;
    int videoBitrate = 0;
    int audioBitrate = 0;
    float audioVol = 0.0f;
    int width = 0;
    int height = 0;
    int rtt = 0;
    int lostRate = 0;
    bool reportEnabled = true;
    int videoDataState = 0;
};

struct DotStructTiming {
    int64_t startTime = -1;
    int64_t firstVideoFrameTime = -1;
    int64_t firstAudioFrameTime = -1;
    int64_t connectedTime = -1;
};

struct DotStruct {
    std::string streamId = "0";
    std::string linkMicId;
    int linkMicAction = 0;
    DotStructTiming timing;
    StreamStatistics statistics;
    uint64_t linkMicStartTime = 0;  // not serialised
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

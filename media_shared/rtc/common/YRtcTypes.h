// Records the RTC stack hands to the media engine's statistics listeners, and
// the report every RTC stream hands to the entry object.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace yrtc {

struct StreamStatistics;
struct TimeStatistics;

// Pixel format codes of decoded pictures handed to the engine.
enum VideoPixelFormat : int {
    PIXEL_FORMAT_I420 = 1,
    PIXEL_FORMAT_ARGB32 = 6,
    PIXEL_FORMAT_RGB32 = 11,
};

// Callback shapes of the RTC stack's interface (each may be empty; the stack
// keeps its own copy).
using ResultCallback = std::function<void(int code, std::string message)>;
using SubscribeCallback = std::function<void(int code, std::string message, std::string uid)>;
using SideInfoCallback = std::function<void(std::string streamId, const uint8_t* data, int length)>;
// (stream id, decoded 16-bit PCM, and the two values the audio track gets
// from its decoder with each frame)
using AudioFrameCallback = std::function<void(std::string streamId, const int16_t* pcm, int32_t, int32_t)>;
// (stream id, decoded picture, and the two values the video track passes on)
using VideoFrameCallback = std::function<void(std::string streamId, const void* picture, int32_t, int32_t)>;
// (three plane pointers, three strides, stream id, width, height, int pointer, format)
using VideoRenderCallback = std::function<void(uint8_t** planes, int* strides, std::string streamId, int width,
                                               int height, int* extra, VideoPixelFormat format)>;
using StatisticsListener = std::function<void(std::string streamId, StreamStatistics stats)>;
using TimeStatisticsListener = std::function<void(std::string streamId, TimeStatistics stats)>;
using LogCallback = std::function<void(const char* line)>;
using UrlRewriter = std::function<std::string(std::string url)>;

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
    // Wall-clock times of the first and last video frame, ms since 1970.
    int64_t firstVideoAbsTime = -1;
    int64_t lastVideoAbsTime = -1;
    std::string country;
    std::string city;
    std::string isp;
    int ntpOffsetMs = -1;
};

// The report of one stream (publisher or subscriber), handed to the entry
// object's statistics observer at each statistics interval. Every integer
// starts at -1 and keeps it when the stream does not fill it; readers map the
// fields by name.
struct PushStreamStatistics {
    int videoFractionLost = -1;  // 0-255
    int audioFractionLost = -1;  // 0-255
    int rttMs = -1;
    int videoFps = -1;           // sent or received
    int videoCaptureFps = -1;    // publishers
    int videoEncodeFps = -1;     // publishers
    int videoDecodeFps = -1;     // subscribers
    int videoRenderFps = -1;     // subscribers
    int videoKbps = -1;
    int audioPacketRate = -1;    // packets sent or received per second
    int audioCaptureRate = -1;   // publishers
    int audioEncodeRate = -1;    // publishers
    int audioDecodeRate = -1;    // subscribers
    int audioPlayRate = -1;      // subscribers
    int audioKbps = -1;
    float audioLevel = 0.0f;     // 0 to 127
    int videoStallSeconds = -1;
    int videoFrameBreakCount = -1;
    std::vector<int> videoFrameBreakDurations;
    int audioStallSeconds = -1;
    int reserved = -1;           // filled by no stream
    int networkDelayMs = -1;
    int endToEndDelayMs = -1;
    int audioJitter = -1;
    int videoJitter = -1;
};

}  // namespace yrtc

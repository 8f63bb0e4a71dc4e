// The publish record of the legacy RTMP-SDK interface: a plain, fixed-layout
// record the caller fills and passes by pointer; the engine copies it whole.
// Field order and the sizes of the non-pointer fields are fixed; window
// handles and pointers take 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 8)
struct PubConfig {
    char rtmpUrls[2][256];     // RTMP push URLs
    uint32_t urlTotal;         // URLs used, 1 or 2
    char recordFileName[256];  // local FLV record name; empty: no recording
    int32_t devType;           // 0 camera, 1 screen, 2 window, 5 window fixed size, 6 screen fixed size
    int32_t devIndex;          // screen number (1, 6) or window (2, 5)
    int32_t dstRect[4];        // left, top, right, bottom
    int32_t maxOutSize[2];     // cx, cy
    uint32_t fps;
    bool bHasAudio;
    uint64_t videoHWND;        // window handle
    void* videoRender;
    uint64_t excludeWND;       // window handle
    int32_t RecDevice;
    int32_t PlayDevice;
    float micScale;            // 0 to 1
    float spkScale;            // 0 to 1
    uint32_t reportInterval;
    bool needEncrypt;
    int32_t sdk_mode;          // 0 CDN (RTMP), 1 server (UDP)
    char userId[256];
    char roomId[256];
    char httpBaseUrl[256];
    char wsBaseUrl[256];
    char logoFileName[256];
    int32_t logoX;
    int32_t logoY;
    bool autoAdjustSpk;
    int64_t timeDiff;          // ms
    bool enableAgc;
    char logDir[256];
    bool isTest;
    char streamName[128];
    uint32_t h264Mode;         // 1 or 2
    uint32_t crf;              // 26 to 36
    uint32_t bitrate;          // video bits per second
    int32_t camera_x;
    int32_t camera_y;
    int32_t camera_w;
    int32_t camera_h;
    char camera_img[260];
    int32_t pic_x;
    int32_t pic_y;
    int32_t pic_w;
    int32_t pic_h;
    char pic_img[260];
    bool bUseRoi;              // region-of-interest encoding
};
#pragma pack(pop)

static_assert(offsetof(PubConfig, urlTotal) == 512, "PubConfig layout");
static_assert(offsetof(PubConfig, maxOutSize) == 796, "PubConfig layout");
static_assert(offsetof(PubConfig, bHasAudio) == 808, "PubConfig layout");
static_assert(offsetof(PubConfig, videoHWND) == 816, "PubConfig layout");
static_assert(offsetof(PubConfig, RecDevice) == 840, "PubConfig layout");
static_assert(offsetof(PubConfig, userId) == 868, "PubConfig layout");
static_assert(offsetof(PubConfig, logoX) == 2148, "PubConfig layout");
static_assert(offsetof(PubConfig, timeDiff) == 2160, "PubConfig layout");
static_assert(offsetof(PubConfig, logDir) == 2169, "PubConfig layout");
static_assert(offsetof(PubConfig, streamName) == 2426, "PubConfig layout");
static_assert(offsetof(PubConfig, h264Mode) == 2556, "PubConfig layout");
static_assert(offsetof(PubConfig, camera_img) == 2584, "PubConfig layout");
static_assert(offsetof(PubConfig, pic_img) == 2860, "PubConfig layout");
static_assert(offsetof(PubConfig, bUseRoi) == 3120, "PubConfig layout");
static_assert(sizeof(PubConfig) == 3128, "PubConfig layout");

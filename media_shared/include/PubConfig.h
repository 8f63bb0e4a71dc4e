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

// Every field at its offset in the caller's 32-bit record, moved on by the
// widening of the three handles and pointers to 8 bytes (4, 8, 12, then 16).
static_assert(offsetof(PubConfig, rtmpUrls) == 0 + 0, "PubConfig layout");
static_assert(offsetof(PubConfig, urlTotal) == 512 + 0, "PubConfig layout");
static_assert(offsetof(PubConfig, recordFileName) == 516 + 0, "PubConfig layout");
static_assert(offsetof(PubConfig, devType) == 772 + 0, "PubConfig layout");
static_assert(offsetof(PubConfig, devIndex) == 776 + 0, "PubConfig layout");
static_assert(offsetof(PubConfig, dstRect) == 780 + 0, "PubConfig layout");
static_assert(offsetof(PubConfig, maxOutSize) == 796 + 0, "PubConfig layout");
static_assert(offsetof(PubConfig, fps) == 804 + 0, "PubConfig layout");
static_assert(offsetof(PubConfig, bHasAudio) == 808 + 0, "PubConfig layout");
static_assert(offsetof(PubConfig, videoHWND) == 812 + 4, "PubConfig layout");
static_assert(offsetof(PubConfig, videoRender) == 816 + 8, "PubConfig layout");
static_assert(offsetof(PubConfig, excludeWND) == 820 + 12, "PubConfig layout");
static_assert(offsetof(PubConfig, RecDevice) == 824 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, PlayDevice) == 828 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, micScale) == 832 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, spkScale) == 836 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, reportInterval) == 840 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, needEncrypt) == 844 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, sdk_mode) == 848 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, userId) == 852 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, roomId) == 1108 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, httpBaseUrl) == 1364 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, wsBaseUrl) == 1620 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, logoFileName) == 1876 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, logoX) == 2132 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, logoY) == 2136 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, autoAdjustSpk) == 2140 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, timeDiff) == 2144 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, enableAgc) == 2152 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, logDir) == 2153 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, isTest) == 2409 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, streamName) == 2410 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, h264Mode) == 2540 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, crf) == 2544 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, bitrate) == 2548 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, camera_x) == 2552 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, camera_y) == 2556 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, camera_w) == 2560 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, camera_h) == 2564 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, camera_img) == 2568 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, pic_x) == 2828 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, pic_y) == 2832 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, pic_w) == 2836 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, pic_h) == 2840 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, pic_img) == 2844 + 16, "PubConfig layout");
static_assert(offsetof(PubConfig, bUseRoi) == 3104 + 16, "PubConfig layout");
static_assert(sizeof(PubConfig) == 3112 + 16, "PubConfig layout");

#include "engine_records.h"

#include <cstring>

#include "rtc_base/time_utils.h"

namespace yalo {

SubscribeStatus::SubscribeStatus(const std::string& userId)
    : uid(userId), retryKind(1), startTime(rtc::Time32()), retryWindowMs(0) {}

SubscribeStatus::SubscribeStatus() : startTime(rtc::Time32()) {}

namespace {
void copyText(char* field, size_t size, const std::string& text) {
    std::strncpy(field, text.c_str(), size - 1);
    field[size - 1] = '\0';
}
}  // namespace

PubConfig defaultPubConfig() {
    PubConfig c;
    std::memset(&c, 0, sizeof(c));
    c.urlTotal = 1;
    c.devType = 1;
    c.maxOutSize[0] = 1280;
    c.maxOutSize[1] = 720;
    c.fps = 15;
    c.bHasAudio = true;
    c.RecDevice = -1;
    c.PlayDevice = -1;
    c.micScale = 1.0f;
    c.spkScale = 1.0f;
    c.reportInterval = 5;
    c.needEncrypt = true;
    copyText(c.httpBaseUrl, sizeof(c.httpBaseUrl), legacyHttpBaseUrl());
    copyText(c.wsBaseUrl, sizeof(c.wsBaseUrl), legacyWsBaseUrl());
    c.logoX = 20;
    c.logoY = 20;
    c.h264Mode = 1;
    c.crf = 32;
    c.bitrate = 500000;
    c.camera_x = -1;
    c.camera_y = -1;
    c.camera_w = 320;
    c.camera_h = 240;
    copyText(c.camera_img, sizeof(c.camera_img), "sdk_head_default.png");
    c.pic_x = c.pic_y = c.pic_w = c.pic_h = -1;
    return c;
}

}  // namespace yalo

#include "engine_room_config.h"

namespace yalo {

std::string legacyHttpBaseUrl() { return serviceSetting("httpBaseUrl", "http://www.yalo.example"); }
std::string legacyWsBaseUrl() { return serviceSetting("wsBaseUrl", "ws.yalo.example:80"); }

}  // namespace yalo

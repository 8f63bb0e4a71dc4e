// Copies of the engine's room configuration for the RTMP stack. Header-only:
// the caller builds with the RTMP stack's headers.
#pragma once

#include <memory>

#include "IYRtmp.h"
#include "engine_room_config.h"

// A new RTMP-stack room configuration from the engine's: sample rate 48000
// and frame rate 20 whatever the engine says; the customised size when the
// video profile is 9 (customised), else the video size.
inline std::shared_ptr<yrtmp::RoomConfig> makeRtmpRoomConfig(const yalo::RoomConfig& engine) {
    auto c = std::make_shared<yrtmp::RoomConfig>();
    c->spkId = engine.spkId;
    c->micId = engine.micId;
    c->camId = engine.camId;
    c->samplesPerSec = 48000;
    c->videoFps = 20;
    c->videoBitrate = engine.videoBitrate;
    c->keyFramePeriod = engine.keyFramePeriod;
    c->audioChannels = engine.audioChannels;
    c->audioBitrate = engine.audioBitrate;
    c->renderVideoFormat = engine.renderVideoFormat;
    const bool custom = engine.videoProfile == yalo::VideoProfile_Customize;
    c->videoWidth = custom ? engine.customizeWidth : engine.videoWidth;
    c->videoHeight = custom ? engine.customizeHeight : engine.videoHeight;
    c->apiServer = engine.apiServer;
    c->bTest = engine.bTest;
    c->bRecord = engine.bRecord;
    c->bMirror = engine.bMirror;
    c->roomMode = engine.roomMode;
    return c;
}

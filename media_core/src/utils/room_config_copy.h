// Copies of the engine's room configuration for the RTMP and RTC stacks.
// Header-only: the caller builds with the two stacks' headers.
#pragma once

#include <memory>

#include "IYRTC.h"
#include "IYRtmp.h"
#include "engine_room_config.h"

// The engine's fields that both stacks take under the same name.
template <typename StackConfig>
void copyEngineRoomFields(const yalo::RoomConfig& engine, StackConfig* c) {
    c->spkId = engine.spkId;
    c->micId = engine.micId;
    c->camId = engine.camId;
    c->videoBitrate = engine.videoBitrate;
    c->keyFramePeriod = engine.keyFramePeriod;
    c->audioChannels = engine.audioChannels;
    c->audioBitrate = engine.audioBitrate;
    c->renderVideoFormat = engine.renderVideoFormat;
    c->apiServer = engine.apiServer;
    c->bTest = engine.bTest;
    c->bRecord = engine.bRecord;
    c->bMirror = engine.bMirror;
}

// A new RTMP-stack room configuration from the engine's: sample rate 48000
// and frame rate 20 whatever the engine says; the customised size when the
// video profile is 9 (customised), else the video size.
inline std::shared_ptr<yrtmp::RoomConfig> makeRtmpRoomConfig(const yalo::RoomConfig& engine) {
    auto c = std::make_shared<yrtmp::RoomConfig>();
    copyEngineRoomFields(engine, c.get());
    c->samplesPerSec = 48000;
    c->videoFps = 20;
    const bool custom = engine.videoProfile == yalo::VideoProfile_Customize;
    c->videoWidth = custom ? engine.customizeWidth : engine.videoWidth;
    c->videoHeight = custom ? engine.customizeHeight : engine.videoHeight;
    c->roomMode = engine.roomMode;
    return c;
}

// A new RTC-stack room configuration from the engine's: the engine's fields of
// the same name, the video size whatever the profile. Every other field keeps
// its default; the engine's RTC adapter fills minBuffer, maxBuffer, version,
// monitorUid, httpGray and the interface pointers afterwards. ntpCalibrate,
// extraSwitch and pullOption keep their defaults until the engine's record
// carries the values behind them.
inline std::shared_ptr<yrtc::RoomConfig> makeRtcRoomConfig(const yalo::RoomConfig& engine) {
    auto c = std::make_shared<yrtc::RoomConfig>();
    copyEngineRoomFields(engine, c.get());
    c->samplesPerSec = engine.samplesPerSec;
    c->videoFps = engine.videoFps;
    c->videoWidth = engine.videoWidth;
    c->videoHeight = engine.videoHeight;
    c->ntpServers = engine.ntpServers;
    c->tag = engine.tag;
    c->opusOptimization = engine.m_opus_optimization;
    return c;
}

// The media engine's process-wide room configuration. The engine fills it
// from the application's record at SDK start; it exists from first use on, so
// a result arriving at any time finds it. The record and its receiver
// interfaces are the engine's public types.
#pragma once

#include "YaloMediaEngineTypes.h"

namespace yalo {

// The one room configuration of the process (never destroyed).
RoomConfig& engineRoomConfig();
// Makes a copy of `next` the process's room configuration, copy-on-write:
// a thread that is reading the earlier record keeps a whole, unchanged
// record; calls of engineRoomConfig from then on find the new one.
void replaceEngineRoomConfig(const RoomConfig& next);

// The service addresses a new record starts with: the deployment's settings
// (config.ini of the media core's data folder, section "sdk"), else the
// built-in values.
struct RoomServerDefaults {
    std::string msgHttpServer;
    std::string apiServer;
    std::string recordStartServer;
    std::string uploadLogServer;
    std::string dotHttpServer;
    std::string backupApiServers;
    std::string ntpServers;
};
RoomServerDefaults roomServerDefaults();

// A deployment setting: the media core config.ini key, else the fallback.
std::string serviceSetting(const char* key, const char* fallback);

}  // namespace yalo

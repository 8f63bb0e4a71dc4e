// The media engine's process-wide room configuration, as far as the
// utilities and the result dispatcher read or set it. The engine fills it from
// the application's configuration at SDK start; it exists from library load
// on, so a result arriving at any time finds it.
#pragma once

#include <mutex>
#include <string>

namespace yalo {

enum UserRole { UserRole_Host = 0, UserRole_Audience = 1, UserRole_Monitor = 2, UserRole_WhiteBoard = 3 };

// Implemented by the application; the media core only calls it.
class LivePlayerCallback {
public:
    virtual void onVideoSizeChanged(const char* uid, int width, int height) = 0;
    virtual void onVideoDataStatus(const char* uid, bool hasData) = 0;
    virtual void onPlayStateChange(const char* uid, int state) = 0;

protected:
    virtual ~LivePlayerCallback() = default;
};

struct RoomConfig {
    std::string spkId;
    std::string micId;
    std::string camId;
    int samplesPerSec = 48000;
    int videoFps = 15;
    int keyFramePeriod = 60;
    int audioChannels = 1;
    int audioBitrate = 32;
    int renderVideoFormat = 11;
    bool bTest = false;
    bool bRecord = false;
    bool bMirror = false;
    int roomMode = 0;
    std::string apiServer;        // base of every service request
    std::string tag;              // appended as "&tag=" when not empty
    std::string backupApiServer;  // two bases separated by a comma
    std::string ntpServers;       // comma-separated time servers
    bool opusOptimization = false;
    int recordSaveDay = 7;        // days ".flv" recordings are kept
    std::string recordFolder;
    int videoBitrate = 0;
    int videoProfile = 0;
    int videoWidth = 0;
    int videoHeight = 0;
    int customizeWidth = 0;
    int customizeHeight = 0;
    LivePlayerCallback* livePlayerCallback = nullptr;
};

// The one room configuration of the process (never destroyed).
RoomConfig& engineRoomConfig();

}  // namespace yalo

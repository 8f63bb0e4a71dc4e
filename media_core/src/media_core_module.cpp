// Load-time set-up of the media core library.
#include "IYaloAVEngine.h"
#include "YaloMediaEngineImpl.h"
#include "RtmpPushStream.h"
#include "ZegoExternalCapture.h"
#include "media_utils.h"
#include "yaloAVEngineOri.h"

namespace {

// The live room's external devices attach to the AV engine the media engine
// uses: the outside library's while it is current, else the built-in one.
struct ZegoAVEngineHook {
    ZegoAVEngineHook() {
        ZegoWrapper::setAVEngineProvider([]() -> IYaloAVEngine* {
            if (yalo::YaloMediaEngineImpl::getInstance()->bSupportObs.load()) return GetIYaloAVEngine();
            return GetYaloAVEngineOri();
        });
    }
} zegoAVEngineHook;

// The RTMP push stream reads its switches ("qsv") from the data-folder
// config.ini, section "sdk".
struct RtmpSettingsHook {
    RtmpSettingsHook() {
        yrtmp::setConfigIniReader([](const std::string& section, const std::string& key) {
            if (section != "sdk") return std::string();
            char buffer[256] = {};
            Utils::readSdkConfig(key.c_str(), buffer, sizeof(buffer));
            return std::string(buffer);
        });
    }
} rtmpSettingsHook;

}  // namespace

// Load-time set-up of the media core library.
#include "IYaloAVEngine.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoExternalCapture.h"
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

}  // namespace

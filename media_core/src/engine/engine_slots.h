// Two operations share a name and signature between the engine's main
// interface and its legacy device interface but behave differently there;
// each interface reaches its own body through these slot classes.
#pragma once

#include "IMediaDeviceUtil.h"
#include "IYaloMediaEngine.h"

namespace yalo {

class EngineMainSlots : public IYaloMediaEngine {
public:
    bool setCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) override {
        return mainSetCameraDerverProperity(property, value, bAuto);
    }
    bool CoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) override {
        return mainCoreAudioGetMicInfo(index, name, id, state);
    }

protected:
    virtual bool mainSetCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) = 0;
    virtual bool mainCoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) = 0;
};

class DeviceUtilSlots : public IMediaDeviceUtil {
public:
    bool setCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) override {
        return deviceSetCameraDerverProperity(property, value, bAuto);
    }
    bool CoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) override {
        return deviceCoreAudioGetMicInfo(index, name, id, state);
    }

protected:
    virtual bool deviceSetCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) = 0;
    virtual bool deviceCoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) = 0;
};

}  // namespace yalo

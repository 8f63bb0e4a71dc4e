// The entry object: owns the player object of the player core and one object
// of each test, created and destroyed in a fixed order.
#pragma once

#include "yalo_player/yalo_player.h"

namespace yalo_player {

class YALOAudioDevice;

class YALOLiveStreamSDK final : public IYALOLiveStreamSDKInterface, public YALOLogBackInterface {
public:
    YALOLiveStreamSDK();
    ~YALOLiveStreamSDK() override;
    YALOLiveStreamSDK(const YALOLiveStreamSDK&) = delete;
    YALOLiveStreamSDK& operator=(const YALOLiveStreamSDK&) = delete;

    // IYALOLiveStreamSDKInterface
    const char* getVersion() override;
    IYALODeviceInterface* getAudioDevice() override;
    IYALOCryptoInterface* getCrypto() override;
    IYALONetworkInterface* getNetwork() override;
    yalo_player_interface::IYALOPlayerInterface* getPlayer() override;
    IYALOWebrtcDeviceInterface* getWebrtcDevice() override;
    IYALOSysAudioDeviceInterface* getSysAudioDevice() override;
    IYALODeviceInterface* getPortAudioDevice() override;

    // YALOLogBackInterface
    int logBack(YALO_LOG_LEVEL level, const char* text) override;
    int getSpeakerPaIndex(int speakerIndex) override;

private:
    IYALODeviceInterface* deviceTest_ = nullptr;
    IYALOCryptoInterface* crypto_ = nullptr;
    IYALONetworkInterface* network_ = nullptr;
    yalo_player_interface::IYALOPlayerInterface* player_ = nullptr;
    IYALOWebrtcDeviceInterface* realMic_ = nullptr;
    YALOAudioDevice* audioDevice_ = nullptr;
};

}  // namespace yalo_player

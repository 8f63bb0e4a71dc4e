#include "yalo_live_stream_sdk.h"

#include <atomic>

extern "C" {
#include <libavformat/avformat.h>
}

#include "yalo_audio_device.h"
#include "yalo_crypto.h"
#include "yalo_log.h"
#include "yalo_network.h"
#include "yalo_player_interface.h"
#include "yalo_port_audio.h"
#include "yalo_webrtc_audio.h"

namespace yalo_player {

namespace {
std::atomic<YALOLogCallback> g_hostCallback{nullptr};

// The library's own lines go to the host's log callback when there is one.
class HostLogSink final : public YALOLogSink {
public:
    void log(YALO_LOG_LEVEL level, const char* text) override {
        if (YALOLogCallback callback = g_hostCallback.load()) callback(level, text);
    }
};
HostLogSink g_hostSink;
}  // namespace

YALOLiveStreamSDK::YALOLiveStreamSDK() {
    // (FFmpeg registers its formats and codecs by itself.)
    avformat_network_init();
    realMic_ = new YALOWebrtcAudio();
    deviceTest_ = new YALOPortAudio();
    crypto_ = new YALOCrypto();
    network_ = new YALONetwork();
    player_ = yalo_player_interface::YALOPlayerInterfaceCreate(player_);
    YALOLog(YALO_LOG_INFO, "YALOLiveStreamSDK::YALOLiveStreamSDK player %s", player_ ? "created" : "missing");
    audioDevice_ = new YALOAudioDevice(this);
}

YALOLiveStreamSDK::~YALOLiveStreamSDK() {
    if (audioDevice_) {
        delete audioDevice_;
        audioDevice_ = nullptr;
    }
    if (player_) {
        yalo_player_interface::YALOPlayerInterfaceDestory(player_);
        player_ = nullptr;
        YALOLog(YALO_LOG_INFO, "YALOLiveStreamSDK::~YALOLiveStreamSDK player destroyed");
    }
    if (network_) {
        delete network_;
        network_ = nullptr;
    }
    if (crypto_) {
        delete crypto_;
        crypto_ = nullptr;
    }
    if (deviceTest_) {
        delete deviceTest_;
        deviceTest_ = nullptr;
    }
    if (realMic_) {
        delete realMic_;
        realMic_ = nullptr;
    }
    avformat_network_deinit();
}

const char* YALOLiveStreamSDK::getVersion() { return "0.0.0.0"; }
IYALODeviceInterface* YALOLiveStreamSDK::getAudioDevice() { return audioDevice_; }
IYALOCryptoInterface* YALOLiveStreamSDK::getCrypto() { return crypto_; }
IYALONetworkInterface* YALOLiveStreamSDK::getNetwork() { return network_; }
yalo_player_interface::IYALOPlayerInterface* YALOLiveStreamSDK::getPlayer() { return player_; }
IYALOWebrtcDeviceInterface* YALOLiveStreamSDK::getWebrtcDevice() { return realMic_; }
IYALOSysAudioDeviceInterface* YALOLiveStreamSDK::getSysAudioDevice() { return audioDevice_; }
IYALODeviceInterface* YALOLiveStreamSDK::getPortAudioDevice() { return deviceTest_; }

int YALOLiveStreamSDK::logBack(YALO_LOG_LEVEL level, const char* text) {
    if (YALOLogCallback callback = g_hostCallback.load()) callback(level, text);
    return 0;
}

int YALOLiveStreamSDK::getSpeakerPaIndex(int speakerIndex) {
    return deviceTest_ ? deviceTest_->getSpeakerPaIndex(speakerIndex) : kPaNotReady;
}

IYALOLiveStreamSDKInterface* YALOLiveStreamInterfaceCreate(YALOLogCallback callback) {
    g_hostCallback = callback;
    setLogSink(&g_hostSink);
    return new YALOLiveStreamSDK();
}

void YALOLiveStreamInterfaceDestory(IYALOLiveStreamSDKInterface** sdk) {
    if (!sdk || !*sdk) return;
    delete *sdk;
    *sdk = nullptr;
}

}  // namespace yalo_player

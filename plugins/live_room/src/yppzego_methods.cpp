// The two method tables of the live-room plug-in: the module's methods, then the
// instance's own. Built while the library loads, never changed afterwards.
#include "yppzego.h"
#include "yppzego_module.h"

namespace {

YPPZego* Zego(pp::Instance* instance) { return static_cast<YPPZego*>(instance); }

// A module table entry: the module method of the same name, on the receiving instance's module.
#define YPPZEGO_MODULE_METHOD(name, member)                                                         \
    {                                                                                               \
        name, [](pp::Instance* instance, const std::string& parameters) {                          \
            Zego(instance)->getModule()->member(parameters);                                        \
        }                                                                                           \
    }

}  // namespace

const YPPDispatch::MethodTable moduleMethodTable = {
    YPPZEGO_MODULE_METHOD("initSDK", initSDK),
    YPPZEGO_MODULE_METHOD("releaseSDK", handleReleaseSDK),
    YPPZEGO_MODULE_METHOD("getVersion", getVersion),
    YPPZEGO_MODULE_METHOD("getStreamStatistics", getStreamStatistics),
    YPPZEGO_MODULE_METHOD("closeCamera", closeCamera),
    YPPZEGO_MODULE_METHOD("subscribeAudio", subscribeAudio),
    YPPZEGO_MODULE_METHOD("subscribeVideo", subscribeVideo),
    YPPZEGO_MODULE_METHOD("publishAudio", publishAudio),
    YPPZEGO_MODULE_METHOD("publishVideo", publishVideo),
    YPPZEGO_MODULE_METHOD("getCameraList", getCameraList),
    YPPZEGO_MODULE_METHOD("getMicList", getMicList),
    YPPZEGO_MODULE_METHOD("getSpkList", getSpkList),
    YPPZEGO_MODULE_METHOD("switchCamera", switchCamera),
    YPPZEGO_MODULE_METHOD("switchMic", switchMic),
    YPPZEGO_MODULE_METHOD("switchSpk", switchSpk),
    YPPZEGO_MODULE_METHOD("mixAudioFrameSpk", mixAudioFrameSpk),
    YPPZEGO_MODULE_METHOD("getSpkVolumn", getSpkVolumn),
    YPPZEGO_MODULE_METHOD("startSpkVolumnMonitor", startSpkVolumnMonitor),
    YPPZEGO_MODULE_METHOD("stopSpkVolumnMonitor", stopSpkVolumnMonitor),
    YPPZEGO_MODULE_METHOD("setNoVideoImage", setNoVideoImage),
    YPPZEGO_MODULE_METHOD("startRecordAudio", startRecordAudio),
    YPPZEGO_MODULE_METHOD("stopRecordAudio", stopRecordAudio),
    YPPZEGO_MODULE_METHOD("startPlayAudio", startPlayAudio),
    YPPZEGO_MODULE_METHOD("stopPlayAudio", stopPlayAudio),
    YPPZEGO_MODULE_METHOD("unPublishStream", unPublishStream),
    YPPZEGO_MODULE_METHOD("unSubscribeStream", unSubscribeStream),
    YPPZEGO_MODULE_METHOD("sendSignal", sendSignal),
    YPPZEGO_MODULE_METHOD("acceptVideoTalk", acceptVideoTalk),
    YPPZEGO_MODULE_METHOD("rejectVideoTalk", rejectVideoTalk),
    YPPZEGO_MODULE_METHOD("endVideoTalk", endVideoTalk),
    YPPZEGO_MODULE_METHOD("initAiSDK", initAiSDK),
    YPPZEGO_MODULE_METHOD("releaseAiSDK", releaseAiSDK),
    YPPZEGO_MODULE_METHOD("switchHandsAi", switchHandsAi),
    YPPZEGO_MODULE_METHOD("switchAttentionAi", switchAttentionAi),
    YPPZEGO_MODULE_METHOD("switchDistanceAi", switchDistanceAi),
    YPPZEGO_MODULE_METHOD("switchAiFeature", switchAiFeature),
    YPPZEGO_MODULE_METHOD("updateAiModel", updateAiModel),
    YPPZEGO_MODULE_METHOD("updateUploadStrategy", updateUploadStrategy),
#ifdef YPPZEGO_EXTENDED
    YPPZEGO_MODULE_METHOD("startAudioListener", startAudioListener),
    YPPZEGO_MODULE_METHOD("stopAudioListener", stopAudioListener),
    YPPZEGO_MODULE_METHOD("startSoundLevelMonitor", startSoundLevelMonitor),
    YPPZEGO_MODULE_METHOD("stopSoundLevelMonitor", stopSoundLevelMonitor),
    YPPZEGO_MODULE_METHOD("RecordAudioCancle", RecordAudioCancle),
#endif
#ifdef YPPZEGO_EXTRA_MODULE_METHODS
    YPPZEGO_EXTRA_MODULE_METHODS
#endif
};

const YPPDispatch::MethodTable instanceMethodTable = {
    {"test", [](pp::Instance* i, const std::string& p) { Zego(i)->test(p); }},
    {"setRenderMode", [](pp::Instance* i, const std::string& p) { Zego(i)->setRenderMode(p); }},
    {"setMediaInfoInterval", [](pp::Instance* i, const std::string& p) { Zego(i)->setMediaInfoInterval(p); }},
    {"openCamera",
     [](pp::Instance* i, const std::string& p) {
         Zego(i)->setCurrentStreamId("0");
         Zego(i)->getModule()->openCamera(p);
     }},
    {"publishStream",
     [](pp::Instance* i, const std::string& p) {
         Zego(i)->setCurrentStreamId("0");
         Zego(i)->getModule()->publishStream(p);
     }},
    {"subscribeStream", [](pp::Instance* i, const std::string& p) { Zego(i)->subscribeStream(p); }},
    {"getVideoData", [](pp::Instance* i, const std::string& p) { Zego(i)->getVideoData(p); }},
    {"setVisible", [](pp::Instance* i, const std::string& p) { Zego(i)->setVisible(p); }},
};

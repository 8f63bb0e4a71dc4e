// The legacy publish of IRtmpSDK on the caller's thread: the record's checks
// and output size, the CDN publish through the engine's RTMP publisher, the
// server publish through the Kamo publish, and the tips ("byway") mode.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "AudioControl.h"
#include "AudioDevWatcher.h"
#include "RtmpPublisher.h"
#include "YaloMediaEngineImpl.h"
#include "legacy_publish.h"
#include "MyLogSink.h"
#include "media_utils.h"
#include "platform_os/display.h"
#include "platform_os/offscreen_window.h"
#include "platform_os/text.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

namespace yalo {

namespace {

constexpr int kStartParamFailed = static_cast<int>(0x80000001u);
constexpr int kStartPublishFail = static_cast<int>(0x80000010u);
constexpr int kIceDisconnected = static_cast<int>(0x8000000du);

template <size_t N>
std::string text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

template <size_t N>
bool terminated(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

// A window of a record's 32-bit field: a window of this process, whose
// handle's low half the field holds.
platform_os::WindowHandle recordWindow(int32_t field) {
    return (static_cast<platform_os::WindowHandle>(static_cast<uint32_t>(getpid())) << 32) |
           static_cast<uint32_t>(field);
}

void registerPublishWatcher(AudioDevWatcher* watcher, bool on) {
    IMMDeviceEnumerator* enumerator = createMMDeviceEnumerator();
    if (!enumerator) {
        RTC_LOG(LS_ERROR) << "create device enumerator failed";
        return;
    }
    if (on)
        enumerator->RegisterEndpointNotificationCallback(watcher);
    else
        enumerator->UnregisterEndpointNotificationCallback(watcher);
    enumerator->Release();
}

std::mutex& orvantoMutex() {
    static std::mutex* mu = new std::mutex();
    return *mu;
}

OrvantoEntries& orvantoState() {
    static OrvantoEntries* entries = new OrvantoEntries();
    return *entries;
}

}  // namespace

// ---- the record ----

std::string dumpPubConfig(const PubConfig& c) {
    std::ostringstream o;
    o << "\n================================================\n";
    o << "urlTotal:" << c.urlTotal << "\n";
    const uint32_t urls = c.urlTotal < 2 ? c.urlTotal : 2;  // the record holds two
    for (uint32_t i = 0; i < urls; ++i) o << "[" << i << "]" << platform_os::maskStreamUrl(text(c.rtmpUrls[i])) << "\n";
    o << "recordFileName:" << text(c.recordFileName) << "\n";
    o << "devType:" << c.devType << "\n";
    o << "devIndex:" << c.devIndex << "\n";
    o << "dstRect:" << c.dstRect[0] << " " << c.dstRect[1] << " " << c.dstRect[2] << " " << c.dstRect[3] << "\n";
    o << "maxOutSize:" << c.maxOutSize[0] << "x" << c.maxOutSize[1] << "\n";
    o << "fps:" << c.fps << "\n";
    o << "bHasAudio:" << (c.bHasAudio ? 1 : 0) << "\n";
    o << "videoHWND:" << reinterpret_cast<void*>(static_cast<uintptr_t>(c.videoHWND)) << "\n";
    o << "videoRender:" << c.videoRender << "\n";
    o << "excludeWND:" << reinterpret_cast<void*>(static_cast<uintptr_t>(c.excludeWND)) << "\n";
    o << "RecDevice:" << c.RecDevice << "\n";
    o << "PlayDevice:" << c.PlayDevice << "\n";
    o << "micScale:" << c.micScale << "\n";
    o << "spkScale:" << c.spkScale << "\n";
    o << "reportInterval:" << c.reportInterval << "\n";
    o << "needEncrypt:" << (c.needEncrypt ? 1 : 0) << "\n";
    o << "sdk_mode:" << c.sdk_mode << "\n";
    o << "userId:" << text(c.userId) << "\n";
    o << "roomId:" << text(c.roomId) << "\n";
    o << "httpBaseUrl:" << platform_os::maskSecrets(text(c.httpBaseUrl)) << "\n";
    o << "wsBaseUrl:" << platform_os::maskSecrets(text(c.wsBaseUrl)) << "\n";
    o << "logoFileName:" << text(c.logoFileName) << "\n";
    o << "logoX:" << c.logoX << "\n";
    o << "logoY:" << c.logoY << "\n";
    o << "autoAdjustSpk:" << (c.autoAdjustSpk ? 1 : 0) << "\n";
    o << "timeDiff:" << c.timeDiff << "\n";
    o << "enableAgc:" << (c.enableAgc ? 1 : 0) << "\n";
    o << "logDir:" << text(c.logDir) << "\n";
    o << "isTest:" << (c.isTest ? 1 : 0) << "\n";
    o << "streamName:" << platform_os::maskSecrets(text(c.streamName)) << "\n";
    o << "h264Mode:" << c.h264Mode << "\n";
    o << "crf:" << c.crf << "\n";
    o << "bitrate:" << c.bitrate << "\n";
    o << "camera_x:" << c.camera_x << "\n";
    o << "camera_y:" << c.camera_y << "\n";
    o << "camera_w:" << c.camera_w << "\n";
    o << "camera_h:" << c.camera_h << "\n";
    o << "camera_img:" << text(c.camera_img) << "\n";
    o << "================================================\n";
    return o.str();
}

bool RtmpSDK::ParamCheck(PubConfig* cfg) {
    RTC_LOG(LS_INFO) << "RtmpSDK::ParamCheck";
    if (!cfg) return false;
    const PubConfig& c = *cfg;
    const std::string p = "RtmpSDK::ParamCheck ";
    auto fail = [](const std::string& line) {
        RTC_LOG(LS_ERROR) << line;
        return false;
    };
    auto pass = [&](const char* name) { RTC_LOG(LS_INFO) << p << name << " Valid!"; };

    if (c.urlTotal < 1 || c.urlTotal > 2) return fail(p + "urlTotal " + std::to_string(c.urlTotal) + " Invalid!");
    RTC_LOG(LS_INFO) << p << "urlTotal " << c.urlTotal << " Valid!";
    for (uint32_t i = 0; i < c.urlTotal; ++i)
        if (!terminated(c.rtmpUrls[i])) return fail(p + "rtmpUrls[" + std::to_string(i) + "] Invalid!");
    pass("rtmpUrls");
    if (!terminated(c.recordFileName)) return fail(p + "recordFileName InValid!");
    pass("recordFileName");
    if (c.devType != 0 && c.devType != 1 && c.devType != 2 && c.devType != 5 && c.devType != 6)
        return fail(p + "devType InValid!");
    pass("devType");
    if (c.maxOutSize[0] <= 0 || c.maxOutSize[0] >= 1920) return fail(p + "maxOutSize.cx InValid!");
    pass("maxOutSize.cx");
    if (c.maxOutSize[1] <= 0 || c.maxOutSize[1] >= 1080) return fail(p + "maxOutSize.cy InValid!");
    pass("maxOutSize.cy");
    if (c.fps < 1 || c.fps > 60) return fail(p + "fps InValid!");
    pass("fps");
    if (!(c.micScale >= 0.0f && c.micScale <= 1.0f)) return fail(p + "micScale InValid!");
    pass("micScale");
    if (!(c.spkScale >= 0.0f && c.spkScale <= 1.0f)) return fail(p + "spkScale InValid!");
    pass("spkScale");
    if (c.sdk_mode != 0 && c.sdk_mode != 1) return fail(p + "sdk_mode InValid!");
    pass("sdk_mode");
    if (!terminated(c.userId)) return fail(p + "userId InValid!");
    pass("userId");
    if (!terminated(c.roomId)) return fail(p + "roomId InValid!");
    pass("roomId");
    if (!terminated(c.httpBaseUrl)) return fail(p + "httpBaseUrl InValid!");
    pass("httpBaseUrl");
    if (!terminated(c.wsBaseUrl)) return fail(p + "wsBaseUrl InValid!");
    pass("wsBaseUrl");
    if (!terminated(c.logoFileName)) return fail(p + "logoFileName InValid!");
    pass("logoFileName");
    if (c.logoFileName[0] != '\0') {
        if (c.logoX < 0 || c.logoX > c.maxOutSize[0]) return fail(p + "logoX InValid!");
        pass("logoX");
        if (c.logoY < 0 || c.logoY > c.maxOutSize[1]) return fail(p + "logoY InValid!");
        pass("logoY");
    }
    if (!terminated(c.logDir)) return fail(p + "logDir InValid!");
    pass("logDir");
    if (!terminated(c.streamName)) return fail(p + "streamName InValid!");
    pass("streamName");
    if (c.sdk_mode == 0) {
        if (c.h264Mode < 1 || c.h264Mode > 2) return fail(p + "h264Mode InValid!");
        pass("h264Mode");
        if (c.crf < 26 || c.crf > 36) return fail(p + "crf InValid!");
        pass("crf");
        if (c.bitrate > 3000000) return fail(p + "bitrate InValid!");
        pass("bitrate");
    }
    if (!terminated(c.camera_img)) return fail(p + "camera_img InValid!");
    pass("camera_img");
    if (c.camera_img[0] != '\0') {
        if (c.camera_w < 0 || c.camera_w > c.maxOutSize[0]) return fail(p + "camera_w InValid!");
        pass("camera_w");
        if (c.camera_h < 0 || c.camera_h > c.maxOutSize[1]) return fail(p + "camera_h InValid!");
        pass("camera_h");
    }
    if (!terminated(c.pic_img)) return fail(p + "pic_img InValid!");
    pass("pic_img");
    RTC_LOG(LS_INFO) << "RtmpSDK::ParamCheck finished!";
    return YaloMediaEngineImpl::getInstance()->calcOutputSize(cfg);
}

bool YaloMediaEngineImpl::calcOutputSize(PubConfig* cfg) {
    if (!cfg) return false;
    const PubConfig& c = *cfg;
    int w = outputWidth, h = outputHeight;
    if (c.devType == 0) {
        w = c.maxOutSize[0];
        h = c.maxOutSize[1];
    } else if (c.dstRect[2] != 0 && c.dstRect[3] != 0) {
        w = c.dstRect[2] - c.dstRect[0];
        h = c.dstRect[3] - c.dstRect[1];
    } else if (c.devType == 1 || c.devType == 6) {
        const std::vector<platform_os::MonitorRect> monitors = platform_os::enumDisplayMonitors();
        if (c.devIndex < 0 || static_cast<size_t>(c.devIndex) >= monitors.size()) {
            RTC_LOG(LS_ERROR) << "[stream_publish]get screen rect failed! YaloMediaEngineImpl::calcOutputSize";
            return false;
        }
        w = monitors[c.devIndex].width();
        h = monitors[c.devIndex].height();
    } else if (c.devIndex != 0) {
        platform_os::WindowRect rect{};
        if (!platform_os::getOffscreenWindowRect(recordWindow(c.devIndex), &rect)) {
            RTC_LOG(LS_ERROR) << "[stream_publish]get window rect failed! YaloMediaEngineImpl::calcOutputSize";
            reportPublishFail(kStartPublishFail, "[stream_publish]get window rect failed");
            return false;
        }
        w = rect.right - rect.left;
        h = rect.bottom - rect.top;
    }
    if (c.devType == 5 || c.devType == 6) {
        w = c.maxOutSize[0];
        h = c.maxOutSize[1];
    }
    if (h == 0 || w == 0 || static_cast<double>(static_cast<float>(w) / static_cast<float>(h)) >= 1.6) {
        w = 1280;
        h = 720;
    } else {
        h = static_cast<float>(w) / static_cast<float>(h) > 1.5f ? 640 : 720;
        w = 960;
    }
    outputWidth = w;
    outputHeight = h;
    return true;
}

void YaloMediaEngineImpl::reportPublishFail(int code, const char* message) {
    auto sink = m_pEvent.load();
    if (!sink) return;
    if (m_publishRunning) {
        RTC_LOG(LS_INFO) << "in publish state,stream has republish fail,error:" << code;
        RTC_LOG(LS_INFO) << "[stream_publish]ice has disconnected";
        sink->on_stream_error(text(rtmpSdkConfig->userId).c_str(), kIceDisconnected,
                              "[stream_publish]ice has disconnected");
    } else {
        RTC_LOG(LS_INFO) << "start publish fail" << code;
        sink->on_error(code, message);
    }
}

// ---- the tips library ----

bool loadOrvanto(OrvantoEntries* out) {
    std::lock_guard<std::mutex> lock(orvantoMutex());
    OrvantoEntries& e = orvantoState();
    if (!e.handle) {
        // By absolute path from the program's folder: the search path stays as it is.
        const std::string path = Utils::getModuleDir() + "libOrvanto.so";
        RTC_LOG(LS_INFO) << "Load byway Dll " << path;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            RTC_LOG(LS_INFO) << "Load byway Dll Success";
            auto tips = reinterpret_cast<OrvantoTipsFn>(dlsym(handle, "OrvantoTips"));
            auto lianmai = reinterpret_cast<OrvantoTipsLianmaiFn>(dlsym(handle, "OrvantoTipsLianmai"));
            auto param = reinterpret_cast<OrvantoTipsLianmaiParamFn>(dlsym(handle, "OrvantoTipsLianmaiParam"));
            if (!tips || !lianmai || !param) {
                RTC_LOG(LS_ERROR) << "Load byway Dll function failed, OrvantoTips:" << reinterpret_cast<void*>(tips)
                                  << ",OrvantoTipsLianmai:" << reinterpret_cast<void*>(lianmai)
                                  << ",OrvantoTipsLianmaiParam:" << reinterpret_cast<void*>(param)
                                  << ",error:" << errno;
                dlclose(handle);
                if (out) *out = e;
                return false;
            }
            e.handle = handle;
            e.tips = tips;
            e.tipsLianmai = lianmai;
            e.tipsLianmaiParam = param;
            RTC_LOG(LS_INFO) << "Load byway Dll function Success";
        } else {
            const char* why = dlerror();
            RTC_LOG(LS_ERROR) << "Load byway Dll failed: " << (why ? why : "");
        }
    }
    if (out) *out = e;
    return true;
}

OrvantoEntries orvantoEntries() {
    std::lock_guard<std::mutex> lock(orvantoMutex());
    return orvantoState();
}

// ---- publish operations ----

void YaloMediaEngineImpl::startPublish(PubConfig* cfg) {
    if (m_publishRunning) {
        RTC_LOG(LS_INFO) << "[YaloMediaEngineImpl::startPublish] running startPublish...";
        if (auto sink = m_pEvent.load()) {
            RTC_LOG(LS_INFO) << "RestartPublish...";
            sink->on_error(kStartPublishFail, "start publish fail");
        }
        return;
    }
    if (!bSupportObs) {
        m_publishRunning = false;
        RTC_LOG(LS_INFO) << "[YaloMediaEngineImpl::startPublish] don't startPublish";
        return;
    }
    m_bywayMode = false;
    if (!cfg) {
        RTC_LOG(LS_ERROR) << "[stream_publish]start param failed";
        if (auto sink = m_pEvent.load()) sink->on_error(kStartParamFailed, "[stream_publish]start param failed");
        m_bStartFailed = true;
        return;
    }

    if (Utils::readConfigString("byway", true) == "true" && cfg->sdk_mode == 0) {
        if (auto sink = m_pEvent.load()) sink->on_rtmp_success();
        const std::string room = text(cfg->roomId);
        Utils::writeConfig("roomId", room.c_str(), true);
        Utils::writeConfig("uid", text(cfg->userId).c_str(), true);
        OrvantoEntries orvanto;
        if (!loadOrvanto(&orvanto)) return;
        if (orvanto.tips) orvanto.tips(cfg, room.c_str());
        m_bywayMode = true;
        *rtmpSdkConfig = *cfg;
        m_publishRunning = false;
        return;
    }

    RTC_LOG(LS_INFO) << "[stream_publish]startPublish";
    *rtmpSdkConfig = *cfg;
    // Checked before anything else reads the record; the dump reads no
    // further than the record's fields either way.
    if (!RtmpSDK::ParamCheck(cfg)) {
        RTC_LOG(LS_INFO) << "pubConfigStr:" << dumpPubConfig(*cfg);
        RTC_LOG(LS_ERROR) << "[stream_publish]start param failed";
        if (auto sink = m_pEvent.load()) sink->on_error(kStartParamFailed, "[stream_publish]start param failed");
        m_bStartFailed = true;
        m_publishRunning = false;
        return;
    }
    RTC_LOG(LS_INFO) << "pubConfigStr:" << dumpPubConfig(*cfg);
    m_bStartFailed = false;
    AppData::getInstance()->setUnPublishCallback(nullptr);

    {
        std::lock_guard<std::mutex> lock(logSinkMutex_);
        if (MyLogSink* sink = logSink.load()) {
            EarlyLogParams params;
            params.roomId = text(cfg->roomId);
            params.userId = text(cfg->userId);
            params.logFolder = text(cfg->logDir);
            sink->openLogFile(&params);
        }
    }
    ResetVideoSize([](int code, std::string) { onVideoSizeResult(code); }, outputWidth, outputHeight);
    setUseRoi(useRoi || cfg->bUseRoi);
    if (IYaloAVEngine* av = outsideEngine()) av->SetPublishState(cfg, useRoi);

    WinCoreAudioControl().AdjustMicVolumn(1.0f);
    spkWatcher->init(true);
    closeEnhance();
    registerPublishWatcher(spkWatcher, true);
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startPublish";

    bool started = true;
    if (cfg->sdk_mode == 1) {
        RTC_LOG(LS_INFO) << "[stream_publish]startPublish to server";
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startPublish udpStartPublish";
        publishKamo(true);
    } else {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startPublish rtmpStartPublish";
        RTC_LOG(LS_INFO) << "[stream_publish]startPublish to CDN";
        // The publisher keeps its sink for the whole publish: it gets the
        // forwarder, which follows every replacement of the caller's sink.
        started = GetRtmpPublisher()->startPublish(cfg, outputWidth, outputHeight, legacyStereo ? 2 : 1,
                                                   legacyEventForwarder(), useRoi);
        if (!started) {
            RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startPublish,public screen failed";
            registerPublishWatcher(spkWatcher, false);
        }
    }
    RTC_LOG(LS_INFO) << "RtmpSDK::startPublish end";
    // Only a publish that started blocks the next start.
    m_publishRunning = started;
}

void YaloMediaEngineImpl::stopPublish() {
    if (m_bywayMode.exchange(false)) {
        RTC_LOG(LS_INFO) << "RtmpSDK::stopPublish byway";
        if (auto sink = m_pEvent.load()) sink->on_stop_success();
        m_publishRunning = false;
        return;
    }
    if (m_bStartFailed) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::stopPublish m_bStartFailed";
        if (auto sink = m_pEvent.load()) sink->on_stop_success();
        m_publishRunning = false;
        return;
    }
    registerPublishWatcher(spkWatcher, false);
    if (zegoLianmaiActive) stopLianmaiZego();
    if (rtmpSdkConfig->sdk_mode == 1) {
        if (lianmaiActive) stopLianmai();
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::stopPublish udp";
        unPublishKamo(true);
    } else {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::stopPublish rtmp";
        GetRtmpPublisher()->stopPublish();
    }
    m_publishRunning = false;
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::stopPublish end";
}

void YaloMediaEngineImpl::addIndice(int type, int value) {
    RTC_LOG(LS_INFO) << "RtmpSDK::YaloMediaEngineImpl:" << type << "," << value;
    if (rtmpSdkConfig->sdk_mode == 1) {
        RTC_LOG(LS_INFO) << "udp mode not support add indice";
        return;
    }
    if (m_bywayMode) {
        const std::string window = Utils::readConfigString("byway_window", true);
        if (window.empty()) return;
        char* end = nullptr;
        errno = 0;
        const unsigned long long handle = std::strtoull(window.c_str(), &end, 10);
        // Only a window of ours takes the message: the handle comes from a
        // settings file, not from the caller.
        if (errno != 0 || !end || *end != '\0' || window[0] == '-' || !platform_os::isOffscreenWindow(handle)) {
            RTC_LOG(LS_ERROR) << "byway_window is not a window: " << window;
            return;
        }
        platform_os::postOffscreenWindowMessage(handle, kBywayIndexMessage, static_cast<uint64_t>(type),
                                                static_cast<int64_t>(value));
        return;
    }
    GetRtmpPublisher()->addIndice(type, value);
}

}  // namespace yalo

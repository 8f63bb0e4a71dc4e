#include "YaloMediaEngineImpl.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cstring>
#include <thread>

#include "MediaInfoReceiver.h"
#include "AudioControl.h"
#include "AudioDevWatcher.h"
#include "engine_room_config.h"
#include "rtc_base/logging.h"
#include "rtc_base/timeutils.h"

namespace yalo {

namespace {

std::atomic<int> timeDivisor{1};

std::mutex instanceMutex;
std::atomic<YaloMediaEngineImpl*> instance{nullptr};

const int kPublishRetryDelayMs = 5000;
const int kPublishRetryMax = 36;
const int kTaskPoolWorkers = 18;

}  // namespace

void setEngineTimeDivisor(int divisor) { timeDivisor = divisor > 0 ? divisor : 1; }

int engineDelayMs(int ms) { return ms / timeDivisor.load(); }

uint32_t engineClockMs() { return rtc::Time32() * static_cast<uint32_t>(timeDivisor.load()); }

YaloMediaEngineImpl* YaloMediaEngineImpl::getInstance() {
    YaloMediaEngineImpl* engine = instance.load(std::memory_order_acquire);
    if (engine) return engine;
    std::lock_guard<std::mutex> lock(instanceMutex);
    engine = instance.load(std::memory_order_relaxed);
    if (!engine) {
        // The engine's threads never stop, so the engine lives with the
        // process and no static destructor may touch it.
        engine = new YaloMediaEngineImpl();
        instance.store(engine, std::memory_order_release);
    }
    return engine;
}

YaloMediaEngineImpl::~YaloMediaEngineImpl() = default;

void YaloMediaEngineImpl::initEnhanceCloseNameKeyList() {
    RTC_LOG(LS_INFO) << "RtmpSDK::initEnhanceCloseNameKeyList";
    enhanceCloseNameKeyList.push_back(L"External");
}

void YaloMediaEngineImpl::startTaskPools() {
    m_thread_pool.start(kTaskPoolWorkers);
    threadPool2.init(kTaskPoolWorkers);
}

void YaloMediaEngineImpl::stopTaskPools() {
    m_thread_pool.stop();
    threadPool2.stop();
}

YaloMediaEngineImpl* YaloMediaEngineImpl::existing() { return instance.load(std::memory_order_acquire); }

YaloMediaEngineImpl::YaloMediaEngineImpl()
    : rtmpSdkConfig(new PubConfig(defaultPubConfig())),
      workThread(rtc::Thread::Create()),
      propertyThread(rtc::Thread::Create()) {
    std::memset(audioScratch, 0, sizeof(audioScratch));
    mediaInfoReceiver = GetMediaInfoReceiver();
    engineRoomConfig();  // the process-wide room configuration exists from here on
    rtc::LogMessage::LogTimestamps(true);
    videoTrans.reset(new YaloVideoTrans());
    micWatcher = new AudioDevWatcher();
    spkWatcher = new AudioDevWatcher();
    initEnhanceCloseNameKeyList();
    if (!workThreadStarted) {
        RTC_LOG(LS_INFO) << "workThread start";
        workThread->SetName("YaloMediaEngine.work", nullptr);
        workThread->Start();
        workThreadStarted = true;
        propertyThread->SetName("YaloMediaEngine.property", nullptr);
        propertyThread->Start();
    }
}

namespace {
// The invoker's closure may lose its last reference on the posting thread
// when the work thread runs it before the poster lets go. The copies it
// carries (strings, callbacks, records) must still die on the work thread, so
// the closure holds them only through this holder, emptied as it runs.
std::function<void()> runOnce(std::function<void()> closure) {
    auto holder = std::make_shared<std::function<void()>>(std::move(closure));
    return [holder] {
        std::function<void()> body = std::move(*holder);
        *holder = nullptr;
        if (body) body();
    };
}
}  // namespace

void YaloMediaEngineImpl::post(std::function<void()> closure) {
    invoker.AsyncInvoke<void>(RTC_FROM_HERE, workThread.get(), runOnce(std::move(closure)));
}

void YaloMediaEngineImpl::postDelayed(std::function<void()> closure, int delayMs) {
    invoker.AsyncInvokeDelayed<void>(RTC_FROM_HERE, workThread.get(), runOnce(std::move(closure)),
                                     engineDelayMs(delayMs));
}

void YaloMediaEngineImpl::retryPublishYRTC(int streamMode, bool flag) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::retryPublishYRTC";
    const int count = publishRetryCount.load();
    if (count < kPublishRetryMax) {
        postDelayed([this, streamMode, flag] { republishStep(streamMode, flag); }, kPublishRetryDelayMs);
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::retryPublishYRTC finished";
        return;
    }
    RTC_LOG(LS_INFO) << "retryPublishYRTC MaxRetryNum:" << count;
    // The series is over before the room hears of it, so a publish the
    // handler starts begins a fresh series.
    publishRetryCount = 0;
    if (RoomEventHandler* handler = engineRoomConfig().eventHandler) handler->onRoomStateChange(2);
}

int YaloMediaEngineImpl::closeEnhance() {
    RTC_LOG(LS_INFO) << "rtmpsdk closeEnhance";
    // The endpoint names are compared in UTF-16 code units.
    AudioControl::KeywordList keywords;
    for (const auto& key : enhanceCloseNameKeyList) {
        std::u16string utf16;
        for (wchar_t c : key) {
            const uint32_t cp = static_cast<uint32_t>(c);
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                utf16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                utf16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                utf16.push_back(static_cast<char16_t>(cp));
            }
        }
        keywords.push_back(utf16);
    }
    return AudioControl::closeEnhance(keywords);
}

DotStruct& releaseDot() {
    static DotStruct* dot = new DotStruct();  // lives until the process ends
    return *dot;
}

void YaloMediaEngineImpl::startDetached(std::function<void()> wait) { std::thread(std::move(wait)).detach(); }

// ---- camera-driver properties ----

void YaloMediaEngineImpl::setCameraPropertyWriter(PropertyWriter writer) {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    propertyWriter_ = std::move(writer);
}

bool YaloMediaEngineImpl::setCameraDerverProperityAsync(YaloCameraDriverProperty property, float value, bool bAuto) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::setCameraDerverProperity AsyncInvoke";
    post([this, property, value, bAuto] { propertyHandOff(property, value, bAuto); });
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::setCameraDerverProperity AsyncInvoke finished";
    return true;
}

// The hand-off is busy from handing a write to propertyThread until that write
// has been done; a write arriving meanwhile waits in the map.
void YaloMediaEngineImpl::propertyHandOff(int property, float value, bool bAuto) {
    bool idle = false;
    if (cameraPropertyPending.compare_exchange_strong(idle, true)) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::setCameraDerverProperity AsyncInvoke";
        invoker.AsyncInvoke<void>(RTC_FROM_HERE, propertyThread.get(),
                                  [this, property, value, bAuto] { setCameraDerverProperity_w(property, value, bAuto); });
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::setCameraDerverProperity AsyncInvoke finished";
        std::lock_guard<std::recursive_mutex> lock(propertyMapLock);
        cameraPropertyMap[property] = PendingProperty{false, 0.0f, bAuto};
    } else {
        std::lock_guard<std::recursive_mutex> lock(propertyMapLock);
        cameraPropertyMap[property] = PendingProperty{true, value, bAuto};
    }
}

void YaloMediaEngineImpl::setCameraDerverProperity_w(int property, float value, bool bAuto) {
    PropertyWriter writer;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        writer = propertyWriter_;
    }
    if (writer) {
        writer(property, value, bAuto);
    } else if (IYaloAVEngine* av = outsideEngine()) {
        av->SetCameraDerverProperity(property, value, bAuto);  // its answer goes nowhere
    }
    cameraPropertyPending = false;
    clearCameraDerverMap();
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::setCameraDerverProperity_w finished";
}

void YaloMediaEngineImpl::clearCameraDerverMap() {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::clearCameraDerverMap ";
    std::lock_guard<std::recursive_mutex> lock(propertyMapLock);
    for (auto& entry : cameraPropertyMap) {
        PendingProperty waiting = entry.second;
        entry.second.pending = false;
        if (waiting.pending) {
            RTC_LOG(LS_INFO) << "MediaDeviceUtil::setCameraDerverProperitySkip_w properity:" << entry.first
                             << ",value:" << waiting.value;
            propertyHandOff(entry.first, waiting.value, waiting.bAuto);
        }
    }
}

// ---- stored values ----

std::string YaloMediaEngineImpl::publishStreamId() const { return AppData::getInstance()->publishStreamId(); }
void YaloMediaEngineImpl::setPublishStreamId(const std::string& id) { AppData::getInstance()->setPublishStreamId(id); }
void YaloMediaEngineImpl::setIdentity(const std::string& appId, const std::string& token, const std::string& roomId) {
    appId_ = appId;
    token_ = token;
    roomId_ = roomId;
}
std::string YaloMediaEngineImpl::roomId() const { return roomId_.get(); }
std::string YaloMediaEngineImpl::appId() const { return appId_.get(); }
std::string YaloMediaEngineImpl::token() const { return token_.get(); }
std::string YaloMediaEngineImpl::makeTalkSessionId() const { return roomId() + std::to_string(rtc::Time32()); }
std::string YaloMediaEngineImpl::stickerPath() const { return stickerPath_.get(); }
void YaloMediaEngineImpl::setStickerPath(const std::string& path) { stickerPath_ = path; }
// One provider name: the one the start-up took from the server configuration.
std::string YaloMediaEngineImpl::nativeSspCoName() const { return sspCoName(); }
void YaloMediaEngineImpl::setNativeSspCoName(const std::string& name) { sspCoName_ = name; }

}  // namespace yalo

#include "YALOAudioDeviceCore.h"

#include "voice_path.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rtc_base/bufferqueue.h"
#include "rtc_base/logging.h"

namespace yalo {

using namespace voice;

namespace {
const char kPrefix[] = "MediaDeviceUtil::initAudio";
}  // namespace

YALOAudioDeviceCore* GetYALOAudioDeviceCore() {
    static YALOAudioDeviceCore* core = new YALOAudioDeviceCore();  // never freed
    return core;
}

namespace {
// Made while the library loads; it starts nothing until a voice test.
YALOAudioDeviceCore* const kLoadedCore = GetYALOAudioDeviceCore();
}  // namespace

YALOAudioDeviceCore::YALOAudioDeviceCore() {
    setBlockFormat(&captureFrame_);
    setBlockFormat(&renderFrame_);
}

YALOAudioDeviceCore::~YALOAudioDeviceCore() { stopVoiceTest(); }

bool YALOAudioDeviceCore::initAudio() {
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio";
    audioDevice_ = nullptr;
    setBlockFormat(&captureFrame_);
    setBlockFormat(&renderFrame_);

    apm_ = createProcessing();
    if (!applySettings(*controlsOf(apm_.get()), kPrefix)) return false;

    audioDevice_ = webrtc::AudioDeviceModule::Create(2, webrtc::AudioDeviceModule::kPlatformDefaultAudio);
    if (!audioDevice_) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio CreateAudioDeviceModule NULL";
        return false;
    }
    if (!openDevice(audioDevice_.get(), this, nullptr, kPrefix)) return false;
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio m_pAudioDevice Initialized true";
    return selectDevices(audioDevice_.get(), micId_, false, kPrefix);
}

bool YALOAudioDeviceCore::startVoiceTest(const char* micId, std::function<void(int)> levelCallback) {
    {
        std::lock_guard<std::mutex> l(levelMu_);
        levelCallback_ = std::move(levelCallback);
        micId_ = micId ? micId : "";
        peak_ = 0;
    }
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::startMicTest audioDev:";
    if (queue_.load()) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::startVoiceTest m_audioQueue is not null";
        return true;
    }
    if (!initAudio()) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::startVoiceTest finished";
        return true;
    }
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::startVoiceTest initAudio true";
    queue_ = new rtc::BufferQueue(kQueueCapacity, kQueueBufferSize);
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::startVoiceTest m_audioQueue";
    audioDevice_->StartPlayout();
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::startVoiceTest StartRecording";
    return audioDevice_->StartRecording() != 0;
}

void YALOAudioDeviceCore::stopVoiceTest() {
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::stopVoiceTest";
    if (audioDevice_) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::stopVoiceTest m_pAudioDevice->StopPlayout";
        // Both device threads have ended when these return: the queue can go.
        audioDevice_->StopPlayout();
        audioDevice_->StopRecording();
        audioDevice_->Terminate();
        audioDevice_ = nullptr;
    }
    if (rtc::BufferQueue* queue = queue_.exchange(nullptr)) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::stopVoiceTest delete m_audioQueue";
        delete queue;
    }
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::stopVoiceTest finished";
}

int32_t YALOAudioDeviceCore::RecordedDataIsAvailable(const void* audioSamples, const size_t nSamples,
                                                     const size_t /*nBytesPerSample*/, const size_t nChannels,
                                                     const uint32_t samplesPerSec, const uint32_t, const int32_t,
                                                     const uint32_t, const bool, uint32_t&) {
    rtc::BufferQueue* queue = queue_.load();
    if (!queue) return 0;
    if (nChannels != 1 && nChannels != 2) return -1;
    const int16_t* samples = static_cast<const int16_t*>(audioSamples);
    uint16_t peak = peak_.load(std::memory_order_relaxed);
    for (size_t i = 0; i < nSamples * nChannels; ++i) {
        const auto magnitude = static_cast<uint16_t>(std::abs(static_cast<int32_t>(samples[i])));
        if (magnitude > peak) peak = magnitude;
    }
    peak_.store(peak, std::memory_order_relaxed);
    if (counter_ % 20 == 0) {
        const int level = static_cast<int>(static_cast<float>(peak) * (1.0f / 32768.0f) * 100.0f);
        peak_.store(0, std::memory_order_relaxed);
        counter_ = 0;
        RTC_LOG(LS_INFO) << "vol = " << level;
        std::lock_guard<std::mutex> l(levelMu_);
        if (levelCallback_) levelCallback_(level);
    }
    ++counter_;

    captureBlock(samples, nSamples, nChannels, samplesPerSec, captureResampler_, apm_.get(), &captureFrame_, downmix_,
                 queue);
    return 0;
}

int32_t YALOAudioDeviceCore::NeedMorePlayData(const size_t nSamples, const size_t /*nBytesPerSample*/,
                                              const size_t nChannels, const uint32_t samplesPerSec,
                                              void* audioSamples, size_t& nSamplesOut, int64_t*, int64_t*) {
    rtc::BufferQueue* queue = queue_.load();
    if (!playoutBlock(queue, nSamples, nChannels, samplesPerSec, renderResampler_, apm_.get(), &renderFrame_,
                      renderBuffer_, static_cast<int16_t*>(audioSamples))) {
        // The device's bytes per sample already count every channel: the
        // block is nSamples x nChannels 16-bit values, no more.
        std::memset(audioSamples, 0, nSamples * nChannels * sizeof(int16_t));
        nSamplesOut = 0;
        return 0;
    }
    nSamplesOut = nSamples;
    return 0;
}

}  // namespace yalo

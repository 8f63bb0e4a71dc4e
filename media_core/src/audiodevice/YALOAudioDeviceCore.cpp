#include "YALOAudioDeviceCore.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rtc_base/bufferqueue.h"
#include "rtc_base/logging.h"

namespace yalo {

namespace {

constexpr int kRate = 32000;
constexpr size_t kBlockSamples = 320;  // 10 ms at 32000 Hz mono
constexpr size_t kBlockBytes = kBlockSamples * sizeof(int16_t);
constexpr size_t kQueueCapacity = 1024;
constexpr size_t kQueueBufferSize = 1080;
constexpr size_t kPlayoutDelayBlocks = 50;
constexpr size_t kMaxResampled = 2048;

void setFrame(webrtc::AudioFrame* frame) {
    frame->samples_per_channel_ = kBlockSamples;
    frame->sample_rate_hz_ = kRate;
    frame->num_channels_ = 1;
    frame->speech_type_ = webrtc::AudioFrame::kNormalSpeech;
}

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
    setFrame(&captureFrame_);
    setFrame(&renderFrame_);
}

YALOAudioDeviceCore::~YALOAudioDeviceCore() { stopVoiceTest(); }

bool YALOAudioDeviceCore::initAudio() {
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio";
    audioDevice_ = nullptr;
    setFrame(&captureFrame_);
    setFrame(&renderFrame_);

    webrtc::Config config;
    config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    apm_.reset(webrtc::AudioProcessing::Create(config));
    if (apm_->noise_suppression()->Enable(true) != webrtc::AudioProcessing::kNoError) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio noise_suppression Enable False";
        return false;
    }
    if (apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh) !=
        webrtc::AudioProcessing::kNoError) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio noise_suppression set_level false";
        return false;
    }
    apm_->echo_cancellation()->Enable(true);
    apm_->high_pass_filter()->Enable(true);
    apm_->gain_control()->Enable(false);
    apm_->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm_->Initialize();

    audioDevice_ = webrtc::AudioDeviceModule::Create(2, webrtc::AudioDeviceModule::kPlatformDefaultAudio);
    if (!audioDevice_) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio CreateAudioDeviceModule NULL";
        return false;
    }
    if (audioDevice_->Init() != 0) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio m_pAudioDevice Init Failed";
        return false;
    }
    if (!audioDevice_->Initialized()) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio m_pAudioDevice Initialized false";
        return false;
    }
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio m_pAudioDevice Initialized true";
    audioDevice_->RegisterAudioCallback(this);
    if (!audioDevice_->Initialized()) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio PlayoutIsAvailable m_pAudioDevice->Initialized() false";
        return false;
    }
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio m_pAudioDevice Initialized true";

    bool chosen = false;
    const int16_t count = audioDevice_->RecordingDevices();
    for (int16_t i = 0; i < count; ++i) {
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        if (audioDevice_->RecordingDeviceName(static_cast<uint16_t>(i), name, guid) != 0) continue;
        if (micId_ == guid) {
            RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio SetRecordingDevice " << i;
            audioDevice_->SetRecordingDevice(static_cast<uint16_t>(i));
            chosen = true;
            break;
        }
    }
    if (!chosen) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio SetRecordingDevice default";
        audioDevice_->SetRecordingDevice(webrtc::AudioDeviceModule::kDefaultDevice);
    }

    bool available = false;
    audioDevice_->RecordingIsAvailable(&available);
    if (!available) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio RecordingIsAvailable available false";
        return false;
    }
    available = false;
    audioDevice_->MicrophoneVolumeIsAvailable(&available);
    if (!available) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio MicrophoneVolumeIsAvailable available false";
        return false;
    }
    uint32_t maxVolume = 0;
    audioDevice_->MaxMicrophoneVolume(&maxVolume);
    bool stereo = false;
    audioDevice_->StereoRecording(&stereo);
    audioDevice_->SetAGC(false);
    if (audioDevice_->InitRecording() == -1) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio InitRecording false";
        return false;
    }

    audioDevice_->SetPlayoutDevice(webrtc::AudioDeviceModule::kDefaultDevice);
    available = false;
    audioDevice_->PlayoutIsAvailable(&available);
    if (!available) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio PlayoutIsAvailable  available false";
        return false;
    }
    audioDevice_->SetStereoPlayout(false);
    if (audioDevice_->InitPlayout() == -1) {
        RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio PlayoutIsAvailable  available false";
        return false;
    }
    RTC_LOG(LS_INFO) << "MediaDeviceUtil::initAudio finished";
    return true;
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

    const int16_t* mono = samples;
    const size_t frames = std::min(nSamples, sizeof(downmix_) / sizeof(downmix_[0]));
    if (nChannels == 2) {
        for (size_t i = 0; i < frames; ++i)
            downmix_[i] = static_cast<int16_t>((static_cast<int32_t>(samples[2 * i]) + samples[2 * i + 1]) >> 1);
        mono = downmix_;
    }
    captureResampler_.InitializeIfNeeded(static_cast<int>(samplesPerSec), kRate, 1);
    captureResampler_.Resample(mono, frames, captureFrame_.data_, kMaxResampled);

    apm_->set_stream_delay_ms(80);
    const int err = apm_->ProcessStream(&captureFrame_);
    if (err != 0) RTC_LOG(LS_ERROR) << "process audio frame failed," << err;
    size_t written = 0;
    queue->WriteBack(captureFrame_.data_, kBlockBytes, &written);
    return 0;
}

int32_t YALOAudioDeviceCore::NeedMorePlayData(const size_t nSamples, const size_t /*nBytesPerSample*/,
                                              const size_t nChannels, const uint32_t samplesPerSec,
                                              void* audioSamples, size_t& nSamplesOut, int64_t*, int64_t*) {
    rtc::BufferQueue* queue = queue_.load();
    size_t read = 0;
    if (!queue || queue->size() <= kPlayoutDelayBlocks ||
        !queue->ReadFront(renderFrame_.data_, kBlockBytes, &read) || read == 0) {
        // The device's bytes per sample already count every channel: the
        // block is nSamples x nChannels 16-bit values, no more.
        std::memset(audioSamples, 0, nSamples * nChannels * sizeof(int16_t));
        nSamplesOut = 0;
        return 0;
    }
    const int err = apm_->ProcessReverseStream(&renderFrame_);
    if (err != 0) RTC_LOG(LS_ERROR) << "process audio frame failed," << err;

    renderResampler_.InitializeIfNeeded(kRate, static_cast<int>(samplesPerSec), 1);
    int16_t* out = static_cast<int16_t*>(audioSamples);
    if (nChannels == 1) {
        renderResampler_.Resample(renderFrame_.data_, kBlockSamples, out, std::min(nSamples, kMaxResampled));
    } else {
        renderResampler_.Resample(renderFrame_.data_, kBlockSamples, renderBuffer_, kMaxResampled);
        for (size_t i = 0; i < nSamples && i < kMaxResampled; ++i) out[2 * i] = out[2 * i + 1] = renderBuffer_[i];
    }
    nSamplesOut = nSamples;
    return 0;
}

}  // namespace yalo

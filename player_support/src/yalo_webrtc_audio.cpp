/*
 * Tests a microphone by looping it back through WebRTC's audio device module. The two device
 * callbacks share the audio processing and a queue between recording and play-out; the play-out
 * side also applies the volume and reports the level. start sets up the processing, the device and
 * the queue in that order and starts the device last, while tearDown stops the device before it
 * deletes the queue. queue_ is also the running flag, non-null while a test runs.
 */
#include "yalo_webrtc_audio.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "rtc_base/bufferqueue.h"
#include "yalo_log.h"
#include "yalo_player_interface.h"

namespace yalo_player {

namespace {
const char kPrefix[] = "YALOWebrtcAudio::start";
constexpr int64_t kReportIntervalMs = 200;

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each set-up step has its own code, so the result of startRealMic tells where the set-up stopped;
// kNone gives 0.
int codeOf(yalo::voice::SetupStep step) {
    using yalo::voice::SetupStep;
    switch (step) {
        case SetupStep::kNoiseSuppression: return kRealMicNoiseSuppression;
        case SetupStep::kNoiseSuppressionLevel: return kRealMicNoiseLevel;
        case SetupStep::kInit: return kRealMicInitFailed;
        case SetupStep::kNotInitialized: return kRealMicNotInitialized;
        case SetupStep::kRecordingUnavailable: return kRealMicNoRecording;
        case SetupStep::kMicrophoneVolumeUnavailable: return kRealMicNoMicVolume;
        case SetupStep::kInitRecording: return kRealMicInitRecording;
        case SetupStep::kPlayoutUnavailable: return kRealMicNoPlayout;
        case SetupStep::kInitPlayout: return kRealMicInitPlayout;
        case SetupStep::kNone: break;
    }
    return 0;
}
}  // namespace

YALOWebrtcAudio::YALOWebrtcAudio() : YALOWebrtcAudio(Options()) {}

YALOWebrtcAudio::YALOWebrtcAudio(Options options)
    : controlsFactory_(options.controls ? std::move(options.controls) : ControlsFactory(yalo::voice::controlsOf)),
      clockMs_(options.clockMs ? std::move(options.clockMs) : steadyMs) {
    yalo::voice::setBlockFormat(&captureFrame_, kBlockRate);
    yalo::voice::setBlockFormat(&renderFrame_, kBlockRate);
    YALOLog(YALO_LOG_INFO, "YALOWebrtcAudio::YALOWebrtcAudio");
}

YALOWebrtcAudio::~YALOWebrtcAudio() {
    YALOLog(YALO_LOG_INFO, "YALOWebrtcAudio::~YALOWebrtcAudio");
    // With a device still open this calls the sink, which must therefore still exist. apm_ is
    // released afterwards, because the device callbacks use it.
    stop();
    apm_.reset();
}

int YALOWebrtcAudio::startRealMic(IYALODeviceEvent* sink) {
    // A running test keeps its sink: the render thread reads it.
    if (queue_.load()) {
        YALOLog(YALO_LOG_WARNING, "YALOWebrtcAudio::startRealMic already running");
        return kRealMicRunning;
    }
    sink_ = sink;
    // Index -1 selects no particular microphone, and true turns on the play-out.
    return start(-1, true);
}

int YALOWebrtcAudio::stopRealMic() {
    stop();
    return 0;
}

int YALOWebrtcAudio::setVolumn(int volume) {
    if (volume < 0 || volume > 100) return kRealMicBadVolume;
    volume_ = volume;
    return 0;
}

int YALOWebrtcAudio::getVolumn() { return volume_.load(); }

int YALOWebrtcAudio::start(int recordingDevice, bool loopback) {
    if (queue_.load()) return kRealMicRunning;
    loopback_ = loopback;
    recordingDevice_ = recordingDevice;
    blockCounter_ = 0;
    const int ret = setUp();
    YALOLog(YALO_LOG_INFO, "YALOWebrtcAudio::start set up %d", ret);
    if (ret == 0) {
        // Half of INT64_MIN is far enough back, and subtracting it from the clock does not
        // overflow as INT64_MIN itself would.
        lastReportMs_ = INT64_MIN / 2;  // the first played block reports
        // Made before the device starts, since RecordedDataIsAvailable drops blocks while the
        // queue is null.
        queue_ = new rtc::BufferQueue(yalo::voice::kQueueCapacity, yalo::voice::kQueueBufferSize);
        if (loopback_) adm_->StartPlayout();
        if (adm_->StartRecording() != 0) {
            // Nothing may stay half started: the next start would find the
            // queue and answer "running" for ever.
            YALOLog(YALO_LOG_ERROR, "YALOWebrtcAudio::start StartRecording failed");
            // tearDown is used rather than stop, so the sink gets no finishing event for a test
            // that did not start; the caller has the result code.
            tearDown();
            return kRealMicStartRecording;
        }
    }
    // Also sent when setUp failed, so the result, not this event, tells whether the test runs.
    if (IYALODeviceEvent* sink = sink_.load()) sink->OnDeviceRecord(0);
    return ret;
}

int YALOWebrtcAudio::setUp() {
    // A return from a failed step below leaves adm_ in place; this call releases it before the
    // next attempt.
    stop();
    yalo::voice::setBlockFormat(&captureFrame_, kBlockRate);
    yalo::voice::setBlockFormat(&renderFrame_, kBlockRate);

    apm_ = yalo::voice::createProcessing();
    yalo::voice::SetupStep failed = yalo::voice::SetupStep::kNone;
    if (!yalo::voice::applySettings(*controlsFactory_(apm_.get()), kPrefix, &failed)) return codeOf(failed);

    adm_ = webrtc::AudioDeviceModule::Create(2, webrtc::AudioDeviceModule::kPlatformDefaultAudio);
    if (!adm_) {
        YALOLog(YALO_LOG_WARNING, "YALOWebrtcAudio::start no audio device module");
        return kRealMicNoDeviceModule;
    }
    if (!yalo::voice::openDevice(adm_.get(), this, this, kPrefix, &failed)) return codeOf(failed);
    // Stays empty for a negative index or when the name lookup fails, and is passed to
    // selectDevices like that.
    std::string micId;
    if (recordingDevice_ >= 0) {
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        if (adm_->RecordingDeviceName(static_cast<uint16_t>(recordingDevice_), name, guid) == 0) micId = guid;
    }
    if (!yalo::voice::selectDevices(adm_.get(), micId, true, kPrefix, &failed)) return codeOf(failed);
    return 0;
}

bool YALOWebrtcAudio::tearDown() {
    // The false result keeps stop from sending OnDeviceFinished when no device is open, for
    // example on a second stop.
    if (!adm_) return false;
    // Both device threads have ended when these return: the queue can go.
    // (Stopping a play-out that never started does nothing.)
    adm_->StopPlayout();
    adm_->StopRecording();
    adm_->Terminate();
    adm_ = nullptr;
    delete queue_.exchange(nullptr);
    return true;
}

void YALOWebrtcAudio::stop() {
    if (!tearDown()) return;
    YALOLog(YALO_LOG_INFO, "YALOWebrtcAudio::stop");
    if (IYALODeviceEvent* sink = sink_.load()) sink->OnDeviceFinished(0, 0);
}

int32_t YALOWebrtcAudio::RecordedDataIsAvailable(const void* audioSamples, const size_t nSamples, const size_t,
                                                 const size_t nChannels, const uint32_t samplesPerSec,
                                                 const uint32_t, const int32_t, const uint32_t, const bool,
                                                 uint32_t&) {
    rtc::BufferQueue* queue = queue_.load();
    if (!queue) return 0;
    ++blockCounter_;
    captureRate_ = static_cast<int>(samplesPerSec);
    captureChannels_ = static_cast<int>(nChannels);
    // The channel count is checked before any processing; other layouts than mono and stereo are
    // refused.
    if (nChannels != 1 && nChannels != 2) return -1;
    yalo::voice::captureBlock(static_cast<const int16_t*>(audioSamples), nSamples, nChannels, samplesPerSec,
                              captureResampler_, apm_.get(), &captureFrame_, downmix_, queue, kBlockRate);
    return 0;
}

int32_t YALOWebrtcAudio::NeedMorePlayData(const size_t nSamples, const size_t, const size_t nChannels,
                                          const uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                                          int64_t*, int64_t*) {
    auto* out = static_cast<int16_t*>(audioSamples);
    // Limits scaling and level to kMaxResampled samples for each channel. If nSamples is 480,
    // within that limit, stereo gives 960 values or 1920 bytes.
    const size_t values = std::min(nSamples, yalo::voice::kMaxResampled) * nChannels;
    if (!yalo::voice::playoutBlock(queue_.load(), nSamples, nChannels, samplesPerSec, renderResampler_, apm_.get(),
                                   &renderFrame_, renderScratch_, out, kBlockRate)) {
        // The device's buffer is cleared in full, so old contents are not heard even though
        // nSamplesOut is 0.
        std::memset(audioSamples, 0, nSamples * nChannels * sizeof(int16_t));
        nSamplesOut = 0;
        return 0;
    }
    nSamplesOut = nSamples;
    const double scale = volume_.load() / 100.0;
    for (size_t i = 0; i < values; ++i) {
        // Volume 50 turns 3000 into 1500. The level is measured after this step, so the reports
        // follow the volume and show silence at 0.
        const auto v = static_cast<int32_t>(out[i] * scale);
        out[i] = static_cast<int16_t>(std::max<int32_t>(-32768, std::min<int32_t>(32767, v)));
    }
    const int level =
        yalo_player_interface::pcm_db_count(reinterpret_cast<const unsigned char*>(out),
                                            static_cast<int>(values * sizeof(int16_t)));
    IYALODeviceEvent* sink = sink_.load();
    const int64_t now = clockMs_();
    // The interval must be exceeded, so a block exactly 200 ms after the last report is still
    // skipped. The sink runs on the play-out thread, which tearDown waits for, so it must not stop
    // the test from this event.
    if (sink && now - lastReportMs_ > kReportIntervalMs) {
        sink->OnDeviceVolumn(0, level);
        lastReportMs_ = now;
    }
    return 0;
}

// Device errors are logged and nothing more: the test goes on and the sink is not told.
void YALOWebrtcAudio::OnErrorIsReported(const ErrorCode error) {
    YALOLog(YALO_LOG_WARNING, "YALOWebrtcAudio::OnErrorIsReported %d", static_cast<int>(error));
}

void YALOWebrtcAudio::OnWarningIsReported(const WarningCode warning) {
    YALOLog(YALO_LOG_WARNING, "YALOWebrtcAudio::OnWarningIsReported %d", static_cast<int>(warning));
}

}  // namespace yalo_player

/*
 * Runs microphone and speaker tests on PortAudio streams around one shared PCM buffer. A new test
 * ends the one before it, sizes the buffer from its duration and has it filled by a stream
 * callback or by the decoder. When a callback reaches the end of the buffer it queues a task, and
 * the worker thread closes the stream and sends the finishing events. The combined test makes the
 * object its own event sink, so the end of a recording can start the play-back. Microphone and
 * speaker indexes are positions in lists that the count and current-device calls rebuild.
 */
#include "yalo_port_audio.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <iconv.h>
#include <string>

#include "yalo_log.h"
#include "yalo_player_interface.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace yalo_player {
namespace {

constexpr int kRate = 48000;
// 4800 frames, so one callback covers 100 ms and level reports cannot be spaced more finely than
// that.
constexpr unsigned long kFramesPerBuffer = kRate / 10;
// The sound-mapper device of Chinese-language systems, as the host API names it (GBK).
constexpr const char kSoundMapper[] = "\xC9\xF9\xD2\xF4\xD3\xB3\xC9\xE4\xC6\xF7";

// The value wraps after about 49.7 days. Its users subtract two readings as unsigned numbers, so
// an interval across the wrap still comes out right.
uint32_t steadyMs() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The target must hold 256 bytes: strncpy writes 255, padding a short name with zeros, and leaves
// a longer one unterminated, hence the explicit last byte. A null name becomes an empty one.
void copyName(const char* from, char* to) {
    std::strncpy(to, from ? from : "", 255);
    to[255] = 0;
}

// Device names come in the system code page; names that are not GBK stay as they are.
std::string codePageToUtf8(const char* text) {
    std::string in = text ? text : "";
    iconv_t cd = iconv_open("UTF-8", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    // Three output bytes for each input byte are enough, since a GBK character of one or two bytes
    // takes at most three in UTF-8.
    std::string out(in.size() * 3 + 4, '\0');
    char* src = &in[0];
    size_t srcLeft = in.size();
    char* dst = &out[0];
    size_t dstLeft = out.size();
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return in;
    // iconv lowers dstLeft by what it wrote, so this cuts the unused tail. Five Chinese characters
    // are 10 bytes in GBK and get 34 bytes of room; 15 are used, 19 are left.
    out.resize(out.size() - dstLeft);
    return out;
}

int level(const uint8_t* pcm, int bytes) { return yalo_player_interface::pcm_db_count(pcm, bytes); }

}  // namespace

YALOPortAudio::YALOPortAudio() : YALOPortAudio(Options()) {}

// A given PaApi is kept by reference and must outlive the object. A failed initialize does not
// fail the constructor: ready_ stays false, and calls such as getMicCount and testingMicRecord
// then answer kPaNotReady.
YALOPortAudio::YALOPortAudio(Options options)
    : api_(options.api ? *options.api : realPaApi()),
      clockMs_(options.clockMs ? options.clockMs : steadyMs),
      terminateWaitMs_(options.terminateWaitMs) {
    YALOLog(YALO_LOG_INFO, "YALOPortAudio::YALOPortAudio");
    const PaError r = api_.initialize();
    if (r == paNoError) {
        ready_ = true;
        YALOLog(YALO_LOG_INFO, "YALOPortAudio::YALOPortAudio init port audio success");
    } else {
        YALOLog(YALO_LOG_WARNING, "YALOPortAudio::YALOPortAudio init port audio failed (%d)", r);
    }
    decoder_ = std::make_unique<YALOAudioDecoder>();
    worker_ = std::thread([this] { workerLoop(); });
}

YALOPortAudio::~YALOPortAudio() {
    YALOLog(YALO_LOG_INFO, "YALOPortAudio::~YALOPortAudio");
    testingTerminate();
    {
        std::lock_guard<std::mutex> l(workMu_);
        workerQuit_ = true;
        workCv_.notify_all();
    }
    if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
    else worker_.join();
    // Tasks on the worker use the buffer and PortAudio, so both are given up after the join.
    decoder_.reset();
    buffer_.reset();
    if (ready_) api_.terminate();
}

// ------------------------------------------------------------------ devices

void YALOPortAudio::syncDeviceList() {
    // Each map leads from a dense list index to the PortAudio device index. With device 0 a
    // microphone, 1 a speaker and 2 a headset with both, mics_ becomes {0:0, 1:2} and speakers_
    // {0:1, 1:2}.
    mics_.clear();
    speakers_.clear();
    const PaHostApiIndex host = api_.getDefaultHostApi();
    const PaDeviceIndex count = api_.getDeviceCount();
    // A negative count is a PortAudio error; the loop then does not run and both lists stay empty.
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = api_.getDeviceInfo(i);
        if (!info || info->hostApi != host) continue;
        if (info->name && std::strstr(info->name, kSoundMapper)) continue;
        if (info->maxInputChannels > 0) mics_[static_cast<int>(mics_.size())] = i;
        if (info->maxOutputChannels != 0) speakers_[static_cast<int>(speakers_.size())] = i;
    }
}

// getMicInfo reads the list built here without rebuilding it. While the list is still empty, it
// answers kPaIndexTooLarge for index 0.
int YALOPortAudio::getMicCount() {
    if (!ready_) return kPaNotReady;
    syncDeviceList();
    return static_cast<int>(mics_.size());
}

int YALOPortAudio::getSpeakerCount() {
    if (!ready_) return kPaNotReady;
    syncDeviceList();
    return static_cast<int>(speakers_.size());
}

// A negative index passes the size test and fails in the lookup, so it gives kPaIndexNotListed,
// while one past the end gives kPaIndexTooLarge. The name is copied without conversion.
int YALOPortAudio::deviceName(const std::map<int, int>& list, int index, char* name) {
    if (!ready_) return kPaNotReady;
    if (!name) return kPaBadArgument;
    if (index >= static_cast<int>(list.size())) return kPaIndexTooLarge;
    auto it = list.find(index);
    if (it == list.end()) return kPaIndexNotListed;
    const PaDeviceInfo* info = api_.getDeviceInfo(it->second);
    if (!info) return kPaNoDeviceInfo;
    copyName(info->name, name);
    return 0;
}

int YALOPortAudio::getMicInfo(int index, char* name) { return deviceName(mics_, index, name); }
int YALOPortAudio::getSpeakerInfo(int index, char* name) { return deviceName(speakers_, index, name); }

// Turns PortAudio's default device into a list index: with speakers_ {0:1, 1:4} and default device
// 4 the result is 1. The error codes are negative, so 0 or more is an index.
int YALOPortAudio::currentDevice(bool input) {
    if (!ready_) return kPaNotReady;
    syncDeviceList();
    const PaDeviceIndex d = input ? api_.getDefaultInputDevice() : api_.getDefaultOutputDevice();
    if (d == -1) return kPaNoDefault;
    if (d < -2) return kPaBadDefault;
    if (d == -2) return kPaDefaultIsMinus2;
    for (const auto& e : input ? mics_ : speakers_)
        if (e.second == d) return e.first;
    // Reached when the default is a device that syncDeviceList leaves out, such as the sound
    // mapper.
    return kPaDefaultNotListed;
}

int YALOPortAudio::getCurrentMic() { return currentDevice(true); }
int YALOPortAudio::getCurrentSpeaker() { return currentDevice(false); }

// Uses the list as last built. An index not in it gives the default output device, or -1 when
// PortAudio is not ready.
int YALOPortAudio::getSpeakerPaIndex(int speakerIndex) {
    auto it = speakers_.find(speakerIndex);
    if (it != speakers_.end()) return it->second;
    const int d = ready_ ? api_.getDefaultOutputDevice() : -1;
    YALOLog(YALO_LOG_WARNING, "YALOPortAudio::getSpeakerPaIndex return default (%d)", d);
    return d;
}

// Unlike deviceName, this converts the name to UTF-8. Index -1 asks for the default speaker's name
// and returns 0, not its device index; an unlisted index returns 0 and leaves name untouched.
int YALOPortAudio::getSpeakerPaIndex(int speakerIndex, char* name) {
    if (!name) return kPaBadArgument;
    if (speakerIndex == -1) {
        const PaDeviceInfo* info = ready_ ? api_.getDeviceInfo(api_.getDefaultOutputDevice()) : nullptr;
        copyName(codePageToUtf8(info ? info->name : "").c_str(), name);
        return 0;
    }
    auto it = speakers_.find(speakerIndex);
    if (it == speakers_.end()) return 0;
    const PaDeviceInfo* info = api_.getDeviceInfo(it->second);
    copyName(codePageToUtf8(info ? info->name : "").c_str(), name);
    return it->second;
}

// ------------------------------------------------------------------ tests

int YALOPortAudio::openAndStart(const PaStreamParameters* in, const PaStreamParameters* out,
                                PaStreamCallback* callback, int openFailed, int startFailed) {
    PaStream* stream = nullptr;
    if (api_.openStream(&stream, in, out, kRate, kFramesPerBuffer, paClipOff, callback, this) != paNoError)
        return openFailed;
    // PortAudio accepts a finished callback while the stream is stopped, so it is set between open
    // and start. stream_ does not hold the stream yet, so closing it is all a failure needs.
    if (api_.setStreamFinishedCallback(stream, &YALOPortAudio::streamFinished) != paNoError) {
        api_.closeStream(stream);
        return kPaFinishedCallbackFailed;
    }
    bool started;
    {
        // The lock order is startMu_, then streamMu_. streamMu_ is released before the start call
        // because the first callback may run during it, and endFromCallback needs both that mutex
        // and the stream_ value stored here.
        std::lock_guard<std::mutex> s(startMu_);
        {
            std::lock_guard<std::mutex> l(streamMu_);
            stream_ = stream;
        }
        started = api_.startStream(stream) == paNoError;
    }
    if (!started) {
        takeStream(stream);
        api_.closeStream(stream);
        return startFailed;
    }
    return 0;
}

// Whoever clears stream_ has the job of closing the stream, be it an end task or testingTerminate.
// An end task that gets false returns without closing or reporting.
bool YALOPortAudio::takeStream(PaStream* stream) {
    std::lock_guard<std::mutex> s(startMu_);
    std::lock_guard<std::mutex> l(streamMu_);
    if (!stream || stream_ != stream) return false;  // already closed by a terminate
    stream_ = nullptr;
    return true;
}

// Notes the stream while its callback still runs, since stream_ may have changed when the worker
// gets to the task. startMu_ is not taken here: the starting thread can hold it while startStream
// waits for a callback.
void YALOPortAudio::endFromCallback(void (YALOPortAudio::*end)(PaStream*)) {
    PaStream* stream;
    {
        std::lock_guard<std::mutex> l(streamMu_);
        stream = stream_;
    }
    post([this, stream, end] { (this->*end)(stream); });
}

// The size is 48 frames for each millisecond, so it is whole frames: stereo for 5000 ms gives 2 *
// 48000 * 5000 / 1000 * 2 = 960000 bytes. The limit lets about 5592 seconds of stereo through. A
// refused duration leaves the fields unchanged.
int YALOPortAudio::allocate(int channels, int durationMs, bool zero) {
    // Computed wide: a duration whose buffer does not fit an int is refused.
    const int64_t size = static_cast<int64_t>(channels) * kRate * durationMs / 1000 * 2;
    if (size <= 0 || size > INT_MAX / 2) return kPaBadDuration;
    channels_ = channels;
    bytesPerFrame_ = channels * 2;
    bufferSize_ = static_cast<int>(size);
    buffer_.reset(zero ? new uint8_t[static_cast<size_t>(size)]() : new uint8_t[static_cast<size_t>(size)]);
    position_ = 0;
    lastLevelTime_ = 0;
    return 0;
}

// A negative micIndex means the default input; other indexes refer to mics_ as last built. The
// call returns once the stream is started, and endRecord reports the end.
int YALOPortAudio::testingMicRecord(int micIndex, int durationMs, int spacingMs, IYALODeviceEvent* sink,
                                    int context) {
    if (!ready_) return kPaNotReady;
    sink_ = sink;
    context_ = context;
    // Sent before the arguments are checked, so a call that fails further down has sent it too.
    if (sink_) sink_->OnDeviceRecord(context_);
    testingTerminate();
    // Freed after testingTerminate, because a stream callback may be using it until then.
    // testingAudioDevice takes a null buffer_ as the sign of a failure before allocate.
    buffer_.reset();
    bufferSize_ = 0;
    if (micIndex >= static_cast<int>(mics_.size())) return kPaIndexTooLarge;
    if (micIndex < 0 && mics_.empty()) syncDeviceList();
    int device;
    if (micIndex < 0) {
        device = api_.getDefaultInputDevice();
        if (device < 0) return kPaIndexNotListed;
    } else {
        auto it = mics_.find(micIndex);
        if (it == mics_.end()) {
            YALOLog(YALO_LOG_ERROR, "YALOPortAudio::testingMicRecord donnot find such mic id (%d)", micIndex);
            return kPaMicNotListed;
        }
        device = it->second;
    }
    if (durationMs <= 0) return kPaBadDuration;
    if (spacingMs <= 0) return kPaBadArgument;
    const PaDeviceInfo* info = api_.getDeviceInfo(device);
    if (!info) return kPaNoDeviceInfo;
    recordDevice_ = device;
    duration_ = durationMs;
    spacing_ = spacingMs;
    // A device with 8 inputs is recorded in stereo, and one that reports 0 is still tried with one
    // channel.
    const int channels = std::max(1, std::min(2, info->maxInputChannels));
    if (int r = allocate(channels, durationMs, true)) return r;
    // A later testingPlay then uses the default output. testingAudioDevice puts its own choice
    // back after this call.
    speakerDevice_ = -1;

    PaStreamParameters in{};
    in.device = device;
    in.channelCount = channels_;
    in.sampleFormat = paInt16;
    in.suggestedLatency = info->defaultLowOutputLatency;
    if (int r = openAndStart(&in, nullptr, &YALOPortAudio::recordCallback, kPaOpenRecordFailed, kPaStartRecordFailed))
        return r;
    YALOLog(YALO_LOG_INFO, "YALOPortAudio::testingMicRecord start record success");
    return 0;
}

// Runs on PortAudio's thread, so the sink must not start or terminate a test from its level event.
// For 250 ms of stereo the buffer is 48000 bytes and a full block 19200: two blocks fit whole, the
// third is cut to 9600 and ends the recording.
int YALOPortAudio::recordCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                  PaStreamCallbackFlags, void* p) {
    auto* self = static_cast<YALOPortAudio*>(p);
    int bytes = std::min(static_cast<int>(frames) * self->bytesPerFrame_, self->bufferSize_ - self->position_);
    uint8_t* at = self->buffer_.get() + self->position_;
    if (bytes > 0) {
        // Without input the zeros from allocate stay in place as silence, and the position still
        // moves on.
        if (input) std::memcpy(at, input, static_cast<size_t>(bytes));
        const uint32_t now = self->clockMs_();
        if (now - self->lastLevelTime_ >= static_cast<uint32_t>(self->spacing_)) {
            self->lastLevelTime_ = now;
            if (self->sink_) self->sink_->OnDeviceVolumn(self->context_, level(at, bytes));
        }
        self->position_ += bytes;
    }
    if (self->position_ < self->bufferSize_) return paContinue;
    self->endFromCallback(&YALOPortAudio::endRecord);
    return paComplete;
}

void YALOPortAudio::endRecord(PaStream* stream) {
    if (!takeStream(stream)) return;
    api_.closeStream(stream);
    // Read before the event goes out: in a combined test sink_ is this object, and its
    // OnDeviceRecordFinished clears the flag. The final event is then left to the play-back.
    const bool chained = playAfterRecord_;
    if (sink_) sink_->OnDeviceRecordFinished(context_, 0);
    if (!chained && sink_) sink_->OnDeviceFinished(context_, 0);
}

// Decodes the file into the buffer in the speaker's channel count; OnFinished starts the
// play-back. A result of 0 means that decoding has started, not that anything was played.
int YALOPortAudio::testingSpeaker(int speakerIndex, const char* file, int durationMs, int spacingMs,
                                  IYALODeviceEvent* sink, int context) {
    if (!ready_) return kPaNotReady;
    testingTerminate();
    buffer_.reset();
    bufferSize_ = 0;
    speakerDevice_ = -1;
    auto it = speakers_.find(speakerIndex);
    const int device = it != speakers_.end() ? it->second : api_.getDefaultOutputDevice();
    const PaDeviceInfo* info = device >= 0 ? api_.getDeviceInfo(device) : nullptr;
    const int channels = std::max(1, std::min(2, info ? info->maxOutputChannels : 2));
    // For an unlisted index speakerDevice_ stays -1, and testingPlayPri looks up the default
    // output again when play-back starts.
    if (it != speakers_.end()) speakerDevice_ = device;
    if (durationMs <= 0) return kPaBadDuration;
    if (int r = allocate(channels, durationMs, false)) return r;
    duration_ = durationMs;
    spacing_ = spacingMs;
    // Stored after the checks, so a refused call leaves the former sink in place.
    sink_ = sink;
    context_ = context;
    const int r = decoder_->AudioDecode(file, kRate, channels_, AV_SAMPLE_FMT_S16, buffer_.get(), bufferSize_, this, 0);
    if (r == 0) YALOLog(YALO_LOG_INFO, "YALOPortAudio::testingSpeaker AudioDecode start success");
    else YALOLog(YALO_LOG_ERROR, "YALOPortAudio::testingSpeaker AudioDecode start failed(%d)", r);
    return r;
}

void YALOPortAudio::OnStart(int) { YALOLog(YALO_LOG_INFO, "YALOPortAudio::OnStart"); }

void YALOPortAudio::OnFinished(int code, int) {
    // On the decoder thread: play-back is started from the worker.
    post([this, code] {
        // Play-back has not begun, so a decoding error is reported by the final event alone.
        if (code != 0) {
            if (sink_) sink_->OnDeviceFinished(context_, code);
            return;
        }
        const int r = testingPlayPri();
        // endPlay will not run for a play-back that did not start, so both finishing events are
        // sent here.
        if (r != 0 && sink_) {
            sink_->OnDevicePlayFinished(context_, r);
            sink_->OnDeviceFinished(context_, r);
        }
    });
}

// Can be repeated, since playing leaves the buffer unchanged. A failure to start comes back as the
// result, without finishing events.
int YALOPortAudio::testingPlay() {
    testingTerminate();
    return testingPlayPri();
}

// Expects no open stream: testingPlay has terminated it, or the end of the recording has closed
// it. Calling testingTerminate here would give back the volume that OnDeviceRecordFinished has
// just silenced.
int YALOPortAudio::testingPlayPri() {
    if (!ready_) return kPaNotReady;
    if (!buffer_ || bufferSize_ <= 0) return kPaBadDuration;  // nothing recorded or decoded yet
    lastLevelTime_ = 0;
    if (sink_) sink_->OnDevicePlay(context_);
    const int device = speakerDevice_ != -1 ? speakerDevice_ : api_.getDefaultOutputDevice();
    const PaDeviceInfo* info = device >= 0 ? api_.getDeviceInfo(device) : nullptr;
    PaStreamParameters out{};
    out.device = device;
    // Must be the count that allocate sized the buffer for, or the samples would be split into the
    // wrong frames.
    out.channelCount = channels_;
    out.sampleFormat = paInt16;
    out.suggestedLatency = info ? info->defaultLowOutputLatency : 0.05;
    if (device < 0) return kPaOpenPlayFailed;
    position_ = 0;
    return openAndStart(nullptr, &out, &YALOPortAudio::playCallback, kPaOpenPlayFailed, kPaStartPlayFailed);
}

int YALOPortAudio::playCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                PaStreamCallbackFlags, void* p) {
    auto* self = static_cast<YALOPortAudio*>(p);
    // endPlay and testingTerminate wait for streamFinished to clear this. A recording does not set
    // it, so ending one involves no such wait.
    self->playing_ = true;
    const int want = static_cast<int>(frames) * self->bytesPerFrame_;
    const int bytes = std::max(0, std::min(want, self->bufferSize_ - self->position_));
    auto* out = static_cast<uint8_t*>(output);
    if (bytes > 0) std::memcpy(out, self->buffer_.get() + self->position_, static_cast<size_t>(bytes));
    // PortAudio plays the whole block even when the callback returns paComplete, so the part after
    // the last sample must be silence.
    std::memset(out + bytes, 0, static_cast<size_t>(want - bytes));
    const uint32_t now = self->clockMs_();
    // The level is taken before the gain, so the silent play-back of a combined test still reports
    // what was recorded. testingSpeaker lets a spacing below 0 through; it counts as 0 and reports
    // on every block, where the bare cast would make it a huge interval.
    if (now - self->lastLevelTime_ >= static_cast<uint32_t>(std::max(0, self->spacing_))) {
        self->lastLevelTime_ = now;
        if (self->sink_) self->sink_->OnDeviceVolumn(self->context_, level(out, bytes));
    }
    self->position_ += bytes;
    // Every block, the last one too, is played at the set volume (a silent test
    // stays silent to its end).
    const double gain = self->volume_.load() / 100.0;
    auto* samples = reinterpret_cast<int16_t*>(out);
    // Scales the output copy, not the buffer. At volume 50 a sample of 1001 becomes 500, the
    // fraction being cut off.
    for (int i = 0; i < bytes / 2; ++i)
        samples[i] = static_cast<int16_t>(std::clamp(static_cast<int>(samples[i] * gain), -32768, 32767));
    if (self->position_ < self->bufferSize_) return paContinue;
    self->endFromCallback(&YALOPortAudio::endPlay);
    return paComplete;
}

// The worker runs this without holding workMu_, so the wait does not hold up post.
void YALOPortAudio::endPlay(PaStream* stream) {
    if (!takeStream(stream)) return;
    // Let the last blocks play out before closing (closing discards them).
    for (int waited = 0; playing_ && waited < terminateWaitMs_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    api_.closeStream(stream);
    playing_ = false;
    if (sink_) {
        sink_->OnDevicePlayFinished(context_, 0);
        sink_->OnDeviceFinished(context_, 0);
    }
}

void YALOPortAudio::streamFinished(void* p) {
    YALOLog(YALO_LOG_INFO, "YALOPortAudio::StreamFinishedCallback()");
    static_cast<YALOPortAudio*>(p)->playing_ = false;
}

// Returns 0 in every case; a recording that cannot start is reported through the sink.
int YALOPortAudio::testingAudioDevice(int speakerIndex, int micIndex, int durationMs, int spacingMs,
                                      IYALODeviceEvent* sink, int context) {
    YALOLog(YALO_LOG_INFO, "YALOPortAudio::testingAudioDevice speaker %d mic %d duration %d spacing %d", speakerIndex,
            micIndex, durationMs, spacingMs);
    auto it = speakers_.find(speakerIndex);
    if (it != speakers_.end()) {
        speakerDevice_ = it->second;
    } else {
        YALOLog(YALO_LOG_INFO, "YALOPortAudio::testingAudioDevice use default speaker");
        speakerDevice_ = ready_ ? api_.getDefaultOutputDevice() : -1;
    }
    const int speaker = speakerDevice_;
    // testingMicRecord stores this object as sink_, so the caller's sink is kept apart for the
    // overrides that pass the events on.
    outerSink_ = sink;
    outerContext_ = context;
    // Set before the recording starts, because a short one may end on the worker before
    // testingMicRecord returns.
    playAfterRecord_ = true;
    const int r = testingMicRecord(micIndex, durationMs, spacingMs, this, 0);
    speakerDevice_ = speaker;  // the record test forgets it
    if (r != 0) {
        YALOLog(YALO_LOG_WARNING, "YALOPortAudio::testingAudioDevice testingMicRecord failed (%d)", r);
        playAfterRecord_ = false;
        if (outerSink_) outerSink_->OnDeviceRecordFinished(outerContext_, r);
        if (!buffer_) {
            // Nothing was recorded: there is nothing to play back.
            if (outerSink_) outerSink_->OnDeviceFinished(outerContext_, r);
            return 0;
        }
        // Opening and starting come after allocate, so on their failure the zeroed buffer exists
        // and is played as silence.
        const int p = testingPlayPri();
        if (p != 0 && outerSink_) {
            outerSink_->OnDevicePlayFinished(outerContext_, p);
            outerSink_->OnDeviceFinished(outerContext_, p);
        }
    }
    return 0;
}

void YALOPortAudio::OnDeviceRecord(int) {
    if (outerSink_) outerSink_->OnDeviceRecord(outerContext_);
}

void YALOPortAudio::OnDeviceRecordFinished(int, int code) {
    if (outerSink_) outerSink_->OnDeviceRecordFinished(outerContext_, code);
    // Taking the flag makes one recording start one play-back.
    if (!playAfterRecord_.exchange(false)) return;
    // Silenced before the stream starts, so not even its first block is heard.
    savedVolume_ = volume_.load();
    volume_ = 0;
    silenced_ = true;
    const int r = testingPlayPri();
    if (r != 0) {
        // No stream is running that could end and restore the volume, so it is done here, ahead of
        // the final event.
        volume_ = savedVolume_.load();
        silenced_ = false;
        YALOLog(YALO_LOG_ERROR, "YALOPortAudio::OnDeviceRecordFinished testingPlay failed (%d)", r);
        if (outerSink_) outerSink_->OnDeviceFinished(outerContext_, r);
    }
}

void YALOPortAudio::OnDevicePlay(int) {
    if (outerSink_) outerSink_->OnDevicePlay(outerContext_);
}

void YALOPortAudio::OnDevicePlayFinished(int, int code) {
    if (outerSink_) outerSink_->OnDevicePlayFinished(outerContext_, code);
}

void YALOPortAudio::OnDeviceFinished(int, int code) {
    // The volume is back before the caller's sink hears of the end. The exchange lets either this
    // method or testingTerminate restore it, not both.
    if (silenced_.exchange(false)) volume_ = savedVolume_.load();
    if (outerSink_) outerSink_->OnDeviceFinished(outerContext_, code);
}

void YALOPortAudio::OnDeviceVolumn(int, int levelValue) {
    if (outerSink_) outerSink_->OnDeviceVolumn(outerContext_, levelValue);
}

// Percent, with 0 and 100 included. A running play-back takes it up with its next block.
int YALOPortAudio::setVolumn(int volume) {
    if (volume < 0 || volume > 100) return kPaBadVolume;
    volume_ = volume;
    return 0;
}

int YALOPortAudio::getVolumn() { return volume_; }

// Can be called with nothing running. It sends no finishing event itself, so a caller that ends a
// test early must not wait for one.
int YALOPortAudio::testingTerminate() {
    YALOLog(YALO_LOG_INFO, "AudioDecoder::testingTerminate");
    decoder_->AudioDecodeTerminate();
    {
        std::lock_guard<std::mutex> l(workMu_);
        // Comes after the decoder call, so a task posted during that call is dropped too. A task
        // already running is not awaited; takeStream tells it that its stream is gone.
        ++generation_;
        tasks_.clear();
    }
    PaStream* stream;
    {
        std::lock_guard<std::mutex> s(startMu_);
        std::lock_guard<std::mutex> l(streamMu_);
        stream = stream_;
        stream_ = nullptr;
    }
    // Both stream mutexes are released by now: stopStream can wait for a callback, and that
    // callback may need streamMu_ in endFromCallback.
    if (stream) {
        api_.stopStream(stream);
        // Bounded: a stream that never reports its end is aborted.
        int waited = 0;
        while (playing_ && waited < terminateWaitMs_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            waited += 10;
        }
        if (playing_) {
            YALOLog(YALO_LOG_WARNING, "YALOPortAudio::testingTerminate stream did not finish, aborted");
            api_.abortStream(stream);
        }
        api_.closeStream(stream);
        playing_ = false;
    }
    // A combined test ended early gives the volume back.
    if (silenced_.exchange(false)) volume_ = savedVolume_.load();
    return 0;
}

// Copies the whole buffer; a recording ended early has zeros after its last block. The callbacks
// write without a lock, so this is for use when no test is running.
std::vector<uint8_t> YALOPortAudio::testBuffer() const {
    if (!buffer_) return {};
    return std::vector<uint8_t>(buffer_.get(), buffer_.get() + bufferSize_);
}

// ------------------------------------------------------------------ worker

void YALOPortAudio::post(std::function<void()> task) {
    std::lock_guard<std::mutex> l(workMu_);
    // The generation is read under the same lock that testingTerminate holds to raise it, which
    // ties the task to the test current at this moment.
    tasks_.emplace_back(generation_, std::move(task));
    workCv_.notify_all();
}

void YALOPortAudio::workerLoop() {
    std::unique_lock<std::mutex> l(workMu_);
    for (;;) {
        workCv_.wait(l, [&] { return workerQuit_ || !tasks_.empty(); });
        // Quitting comes before waiting tasks, which are dropped.
        if (workerQuit_) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        if (task.first != generation_) continue;
        // Tasks run unlocked because they call sinks and may post or terminate, which lock workMu_
        // again.
        l.unlock();
        task.second();
        l.lock();
    }
}

}  // namespace yalo_player

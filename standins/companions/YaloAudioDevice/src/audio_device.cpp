/*
 * Implements the process-wide audio device: a playout thread mixes the open channels every 10 ms,
 * and capture sources hand out microphone sound when they are read. Written samples are converted
 * to 48 kHz stereo and queued in their channel; the thread adds up queues and pull callbacks,
 * applies the speaker volume, and passes the block to the last-block copy, the WAV file, the
 * loop-back ring and PortAudio, if a stream is open. Sources have no thread: they work out from
 * the clock how much is due, or read from PortAudio. The locks nest in a fixed order, threadMu_ or
 * cycleMu_ first and listMu_ inside.
 */
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloAudioDevice.h"
#include "platform_os/audio_endpoints.h"
#include "platform_os/codepage.h"
#include "platform_os/thread_priority.h"
#include "wav_file.h"

namespace yalo_audio {
namespace endpoints = platform_os::audio_endpoints;
namespace {

using Clock = std::chrono::steady_clock;

// The playout mix runs at this format.
constexpr int kMixRate = 48000;
constexpr int kMixChannels = 2;
// 480 frames, which is 960 values in stereo. The mix, the last-block copy and the steps in the
// loop-back ring are all built on this size.
constexpr int kBlockFrames = kMixRate / 100;  // 10 ms
// A push channel holds at most this much audio; more is refused.
constexpr int kMaxQueuedMs = 10000;

const char* const kToneMicId = "synthetic-mic-tone";
// The same text is used as the endpoint name in setCaptureWavFile, so the two have to be changed
// together.
const char* const kFileMicId = "synthetic-mic-file";
const char* const kSpeakerId = "synthetic-speaker";

// One entry of a device list. The list is built anew for each query, so an index is good for as
// long as the set of devices stays the same.
struct DeviceInfo {
    std::string name;
    std::string id;
    int paIndex = -1;  // PortAudio device index, -1 for a synthetic device
};

int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::max(-32768, std::min(32767, v))); }

// Linear conversion of interleaved PCM between rates and channel counts.
void convert(const int16_t* in, int inFrames, int inCh, int inRate, int outCh, int outRate, std::vector<int16_t>* out) {
    if (inFrames <= 0) return;
    int64_t outFrames = static_cast<int64_t>(inFrames) * outRate / inRate;
    size_t base = out->size();
    out->resize(base + static_cast<size_t>(outFrames * outCh));
    for (int64_t i = 0; i < outFrames; ++i) {
        double pos = static_cast<double>(i) * inRate / outRate;
        int i0 = static_cast<int>(pos);
        // The last input frame has no successor, so it is mixed with itself instead of reading
        // past the end.
        int i1 = std::min(i0 + 1, inFrames - 1);
        double f = pos - i0;
        for (int c = 0; c < outCh; ++c) {
            auto sample = [&](int frame) -> double {
                const int16_t* p = in + static_cast<size_t>(frame) * inCh;
                if (inCh == 1) return p[0];
                // Going down to mono averages the input channels. In the other cases an output
                // channel takes the input channel of its number, wrapping round when the input has
                // fewer.
                if (outCh == 1) {
                    double s = 0;
                    for (int k = 0; k < inCh; ++k) s += p[k];
                    return s / inCh;
                }
                return p[c % inCh];
            };
            double v = sample(i0) * (1 - f) + sample(i1) * f;
            (*out)[base + static_cast<size_t>(i * outCh + c)] = clamp16(static_cast<int32_t>(std::lround(v)));
        }
    }
}

class AudioDevice;

// A source fixes its WAV data or PortAudio stream when it is created, so choosing another
// microphone later does not affect it. mu_ keeps read and end apart, as release may close a source
// that another thread is reading.
class RecordSource final : public IYaloAudioRecordSource {
public:
    RecordSource(AudioDevice* dev, int channels, int rate, std::shared_ptr<const WavData> wav, int paIndex);
    ~RecordSource() override;
    int read(int16_t* buffer, int wanted) override;
    // Closes the capture: reads give nothing from now on (the object stays
    // valid until its holder deletes it).
    void end();
    int channels() const override { return channels_; }
    int sampleRate() const override { return rate_; }

private:
    int readPortAudio(int16_t* buffer, int frames);
    AudioDevice* dev_;
    const int channels_, rate_;
    std::shared_ptr<const WavData> wav_;
    Clock::time_point start_ = Clock::now();
    // Frames handed out or skipped since start_. Divided by the rate it gives the capture time of
    // the next frame, which the loop-back depends on.
    int64_t delivered_ = 0;  // frames
    double phase_ = 0;
    double wavPos_ = 0;
    PaStream* pa_ = nullptr;
    // Set by end and not cleared again; a new source is needed to go on capturing.
    bool ended_ = false;
    std::mutex mu_;
};

// In push mode samples wait in queue_ in the mix format, so the playout thread has no rate to
// convert. In pull mode the queue stays empty and writes are refused.
class RenderSink final : public IYaloAudioRenderSink {
public:
    explicit RenderSink(yalo::AudioPullDataCB* pull) : pull_(pull) {}
    // Closes the channel: writes are refused from now on (the object stays
    // valid until its holder deletes it).
    void end() {
        std::lock_guard<std::mutex> l(mu_);
        ended_ = true;
        queue_.clear();
    }
    int write(const int16_t* samples, int count, int channels, int sampleRate) override {
        if (pull_ || !samples || count <= 0 || channels < 1 || channels > 8 || sampleRate < 8000 ||
            sampleRate > 192000)
            return 0;
        int frames = count / channels;
        std::vector<int16_t> conv;
        // Done before the lock is taken, so a long conversion does not hold up the playout thread.
        convert(samples, frames, channels, sampleRate, kMixChannels, kMixRate, &conv);
        std::lock_guard<std::mutex> l(mu_);
        // A write is taken whole or not at all: with 9990 ms queued, a write of 20 ms would reach
        // 10010 and is refused.
        if (ended_ || msLocked() + frames * 1000 / sampleRate > kMaxQueuedMs) return 0;
        queue_.insert(queue_.end(), conv.begin(), conv.end());
        // 0 means refused, so an accepted write that amounts to less than a millisecond is
        // reported as 1.
        return std::max(1, msLocked());
    }
    int bufferedMs() override {
        std::lock_guard<std::mutex> l(mu_);
        return msLocked();
    }
    void setSpeed(float speed) override {
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(speed >= 0.5f && speed <= 2.0f)) return;
        speed_.store(speed);
    }
    // Adds one 10 ms block of this channel to the mix.
    void mixInto(int32_t* mix) {
        // The callback runs on the playout thread without this channel's lock. Its result is cut
        // to one block, and a null pointer or a count of 0 adds nothing.
        if (pull_) {
            int16_t* p = nullptr;
            int bytes = pull_->pull(&p, kMixChannels, kMixRate, 0);
            int values = std::min(bytes / 2, kBlockFrames * kMixChannels);
            for (int i = 0; p && i < values; ++i) mix[i] += p[i];
            return;
        }
        std::lock_guard<std::mutex> l(mu_);
        int queued = static_cast<int>(queue_.size() / kMixChannels);
        // Frames of queued sound that go into one block: 720 at speed 1.5 and 240 at 0.5.
        // Stretching them over 480 frames changes the pitch along with the speed.
        int need = static_cast<int>(std::lround(kBlockFrames * speed_.load()));
        // With fewer frames queued than the speed needs, the code below plays what is there at
        // normal speed: 600 queued frames at speed 1.5 give one plain block of 480.
        if (queued >= need && need != kBlockFrames) {
            for (int i = 0; i < kBlockFrames; ++i) {
                double pos = static_cast<double>(i) * need / kBlockFrames;
                int i0 = static_cast<int>(pos), i1 = std::min(i0 + 1, need - 1);
                double f = pos - i0;
                for (int c = 0; c < kMixChannels; ++c)
                    mix[i * kMixChannels + c] += static_cast<int32_t>(
                        queue_[size_t(i0 * kMixChannels + c)] * (1 - f) + queue_[size_t(i1 * kMixChannels + c)] * f);
            }
            queue_.erase(queue_.begin(), queue_.begin() + need * kMixChannels);
            return;
        }
        // A queue that holds less than a block is used up, and the rest of the block stays as the
        // other channels left it. An empty queue is therefore silence.
        int take = std::min(queued, kBlockFrames);
        for (int i = 0; i < take * kMixChannels; ++i) mix[i] += queue_[size_t(i)];
        queue_.erase(queue_.begin(), queue_.begin() + take * kMixChannels);
    }

private:
    // The caller holds mu_. 96000 values are 48000 frames, or 1000 ms.
    int msLocked() const { return static_cast<int>(queue_.size() / kMixChannels * 1000 / kMixRate); }
    yalo::AudioPullDataCB* const pull_;
    std::mutex mu_;
    bool ended_ = false;
    std::deque<int16_t> queue_;
    std::atomic<float> speed_{1.0f};
};

// Owns the device selection, the lists of open channels and sources, and the playout thread.
// Callers hold plain pointers to channels and sources, and the lists decide which of those
// pointers are still valid to delete.
class AudioDevice final : public IYaloAudioDevice {
public:
    AudioDevice() {
        // The environment is read once, when the device object is created, so the variables have
        // to be set before the first getYaloAudioDevice call.
        const char* backend = std::getenv("YALO_AUDIO_BACKEND");
        if (backend && std::string(backend) == "portaudio" && Pa_Initialize() == paNoError) paReady_ = true;
        if (const char* wav = std::getenv("YALO_AUDIO_CAPTURE_WAV")) setCaptureWavFile(wav);
        if (const char* wav = std::getenv("YALO_AUDIO_PLAYOUT_WAV")) setPlayoutWavFile(wav);
    }

    bool init(const char* micId, const char* spkId, int, int) override {
        bool ok = true;
        // setDevice stands before `&& ok` so that it runs in any case: a microphone that is not
        // found does not keep the speaker from being chosen.
        if (micId && *micId) ok = setDevice(kYaloMicrophone, micId) && ok;
        if (spkId && *spkId) ok = setDevice(kYaloSpeaker, spkId) && ok;
        log(std::string("init microphone [") + (micId ? micId : "") + "] speaker [" + (spkId ? spkId : "") + "] " +
            (ok ? "done" : "failed: unknown device"));
        return ok;
    }

    void setLogCallback(std::function<void(const char*)> hook) override {
        {
            std::lock_guard<std::mutex> l(logMu_);
            logHook_ = std::move(hook);
        }
        // Goes through the hook just installed, after logMu_ is free again, because log takes that
        // mutex itself.
        log(std::string("backend ") + backendName());
    }

    // The hook is called with no lock of ours held.
    void log(const std::string& line) {
        // Calls a copy, so a hook may itself install another one without a deadlock. A copy taken
        // just before a change can still run after it, so what the hook refers to has to live a
        // little longer.
        std::function<void(const char*)> hook;
        {
            std::lock_guard<std::mutex> l(logMu_);
            hook = logHook_;
        }
        if (hook) hook(line.c_str());
    }
    int startRecording() override { return 0; }
    void stopRecording(int) override {}

    // Every channel and source still held is closed, not freed: another
    // component of the process may still hold one (the library is shared
    // process-wide), and its next read or write must find a closed object
    // rather than freed memory. A holder's delete call frees it as before.
    void release() override {
        log("release");
        // The thread has to be gone first: it works on a copy of the channel list and writes to
        // the WAV file that is closed below.
        haltPlayoutThread(true);
        std::vector<RenderSink*> sinks;
        std::vector<RecordSource*> sources;
        {
            std::lock_guard<std::mutex> l(listMu_);
            sinks.swap(sinks_);
            sources.swap(sources_);
            // Moving the pointers to the ended lists keeps the holders' later delete calls
            // working, since those look in both lists.
            endedSinks_.insert(endedSinks_.end(), sinks.begin(), sinks.end());
            endedSources_.insert(endedSources_.end(), sources.begin(), sources.end());
        }
        // end takes the lock of the channel or source itself, so it waits for a write or read in
        // progress. listMu_ is not held during that wait.
        for (auto* s : sinks) s->end();
        for (auto* s : sources) s->end();
        std::lock_guard<std::mutex> l(wavMu_);
        if (wavOut_) wavOut_->close();
        wavOut_.reset();
    }

    IYaloAudioRecordSource* newRecordAudioSource(int channels, int sampleRate) override {
        return openRecordSource(nullptr, channels, sampleRate);
    }
    IYaloAudioRecordSource* newRecordAudioSourceOn(const char* micId, int channels, int sampleRate) override {
        IYaloAudioRecordSource* s = openRecordSource(micId ? micId : "", channels, sampleRate);
        if (!s) log(std::string("microphone [") + (micId ? micId : "") + "] did not open");
        return s;
    }
    // Null id: the selected microphone; "": the default one; otherwise that one.
    IYaloAudioRecordSource* openRecordSource(const char* id, int channels, int sampleRate) {
        // The limits also protect later divisions: rate / 100 is at least 80 frames.
        if (channels < 1 || channels > 2 || sampleRate < 8000 || sampleRate > 192000) return nullptr;
        std::shared_ptr<const WavData> wav;
        int paIndex = -1;
        {
            std::lock_guard<std::mutex> l(listMu_);
            // The source shares ownership of the WAV data, so replacing or clearing the file later
            // leaves a running capture intact.
            const std::string mic = id ? resolveId(kYaloMicrophone, id) : micId_;
            if (mic.empty()) return nullptr;
            if (mic == kFileMicId) {
                if (!captureWav_) return nullptr;
                wav = captureWav_;
            }
            paIndex = paIndexOf(kYaloMicrophone, mic);
        }
        // Created outside listMu_, because opening a PortAudio stream can take time and a failure
        // calls the log hook.
        auto* s = new RecordSource(this, channels, sampleRate, wav, paIndex);
        std::lock_guard<std::mutex> l(listMu_);
        sources_.push_back(s);
        return s;
    }
    void deleteRecordAudioSource(IYaloAudioRecordSource* source) override {
        {
            std::lock_guard<std::mutex> l(listMu_);
            // A pointer in neither list, null among them, is ignored. The search compares
            // addresses and does not touch the object.
            if (!takeOut(sources_, source) && !takeOut(endedSources_, source)) return;
        }
        // The interface's destructor is protected, so the object is deleted through its own class.
        delete static_cast<RecordSource*>(source);
    }

    int getDeviceCount(int kind) override {
        std::lock_guard<std::mutex> l(listMu_);
        return static_cast<int>(devices(kind).size());
    }
    bool getDeviceNameAndId(int kind, int index, char* name, int nameSize, char* id, int idSize) override {
        std::lock_guard<std::mutex> l(listMu_);
        // The entries have to stay alive in this local list, as `d` points into it.
        auto list = devices(kind);
        const DeviceInfo* d = nullptr;
        // -1 gives the device selected at present. If it is no longer listed the result is false
        // and the buffers are left as they were.
        if (index == -1) {
            const std::string& cur = kind == kYaloMicrophone ? micId_ : spkId_;
            for (const auto& e : list)
                if (e.id == cur) d = &e;
        } else if (index >= 0 && index < static_cast<int>(list.size())) {
            d = &list[static_cast<size_t>(index)];
        }
        if (!d) return false;
        auto copy = [](char* dst, int size, const std::string& s) {
            if (!dst || size <= 0) return;
            // Cuts at bytes, leaving room for the end mark: a buffer of 512 takes 511 bytes of
            // text.
            size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
            std::memcpy(dst, s.data(), n);
            dst[n] = 0;
        };
        copy(name, nameSize, d->name);
        copy(id, idSize, d->id);
        return true;
    }
    bool setDevice(int kind, const char* id) override {
        // Selects under listMu_ and logs afterwards, so the hook runs without that lock. Sources
        // already open keep their microphone.
        const bool ok = selectDevice(kind, id);
        log(std::string(kind == kYaloMicrophone ? "microphone" : "speaker") + " [" + (id ? id : "") + "] " +
            (ok ? "selected" : "not found"));
        return ok;
    }
    bool selectDevice(int kind, const char* id) {
        if (!id) return false;
        std::lock_guard<std::mutex> l(listMu_);
        const std::string found = resolveId(kind, id);
        if (found.empty()) return false;
        (kind == kYaloMicrophone ? micId_ : spkId_) = found;
        return true;
    }
    // The listed device of that id; for the empty id the default device (else
    // the first listed); "" when there is none. Under listMu_.
    std::string resolveId(int kind, const std::string& id) {
        // Three steps, each for when the one before gave nothing: the catalogue's default
        // endpoint, PortAudio's default device written as "pa:" and its number, and the first
        // device listed.
        if (id.empty()) {
            endpoints::Endpoint d;
            std::string defaultId;
            if (endpoints::defaultEndpoint(flowOf(kind), 0, &d)) platform_os::utf16ToUtf8(d.id, defaultId);
            // Without a default endpoint, PortAudio's default device (the
            // system's default through its host API).
            if (defaultId.empty() && paReady_) {
                const PaDeviceIndex pa = kind == kYaloMicrophone ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
                if (pa != paNoDevice) defaultId = "pa:" + std::to_string(pa);
            }
            const auto list = devices(kind);
            if (defaultId.empty() && !list.empty()) defaultId = list.front().id;
            return defaultId;
        }
        for (const auto& d : devices(kind))
            if (d.id == id) return id;
        return "";
    }
    void setMute(int kind, bool mute) override { (kind == kYaloMicrophone ? micMute_ : spkMute_).store(mute); }
    bool getMute(int kind) override { return (kind == kYaloMicrophone ? micMute_ : spkMute_).load(); }
    bool setVolume(int kind, int volume) override {
        // A volume out of range is refused and the old one stays.
        if (volume < 0 || volume > 100) return false;
        (kind == kYaloMicrophone ? micVolume_ : spkVolume_).store(volume);
        return true;
    }
    int getVolume(int kind) override { return (kind == kYaloMicrophone ? micVolume_ : spkVolume_).load(); }

    IYaloAudioRenderSink* newRenderAudioSink(yalo::AudioPullDataCB* pull) override {
        auto* s = new RenderSink(pull);
        {
            std::lock_guard<std::mutex> l(listMu_);
            // Listed before the thread is started, so the first block already contains the
            // channel, and a halt under way on another thread sees that the list is no longer
            // empty.
            sinks_.push_back(s);
        }
        // a new channel is meant to be heard: it ends a stopPlayout
        stoppedByCaller_ = false;
        runPlayoutThread();
        return s;
    }
    // Takes the channel off the list, then passes once through cycleMu_. A mix cycle that copied
    // the list earlier has ended by then, and a later one no longer finds the channel, so neither
    // the channel nor its pull callback is used after this returns. For the same reason a pull
    // callback must not delete a channel: its own cycle holds that mutex.
    void deleteRenderAudioSink(IYaloAudioRenderSink* sink) override {
        bool last, ended = false;
        {
            std::lock_guard<std::mutex> l(listMu_);
            if (!takeOut(sinks_, sink)) {
                if (!takeOut(endedSinks_, sink)) return;
                ended = true;
            }
            last = sinks_.empty();
        }
        { std::lock_guard<std::mutex> wait(cycleMu_); }  // a mix cycle using it has ended
        delete static_cast<RenderSink*>(sink);
        // Deleting a channel that release had closed leaves sinks_ unchanged, so it does not stop
        // the playout. For the others the halt looks at the list again.
        if (last && !ended) haltPlayoutThread();
    }

    bool setPlayoutWavFile(const char* path) override {
        std::lock_guard<std::mutex> l(wavMu_);
        // The old file is closed before the new one is opened, so the same path can be used again.
        // When opening fails, no file is being written.
        if (wavOut_) wavOut_->close();
        wavOut_.reset();
        if (!path || !*path) return true;
        auto w = std::make_unique<WavWriter>();
        if (!w->open(path, kMixRate, kMixChannels)) return false;
        wavOut_ = std::move(w);
        return true;
    }
    bool setCaptureWavFile(const char* path) override {
        std::lock_guard<std::mutex> l(listMu_);
        // The WAV-file microphone is a catalogue endpoint, present while a
        // file is set.
        if (!path || !*path) {
            captureWav_.reset();
            // The file microphone is about to go, so a selection that points to it moves back to
            // the tone.
            if (micId_ == kFileMicId) micId_ = kToneMicId;
            endpoints::setState(u"synthetic-mic-file", 4);
            return true;
        }
        // Read into a new object first: if the file cannot be read, the previous WAV data and the
        // selected microphone stay as they are. Success also selects the file microphone.
        auto wav = std::make_shared<WavData>();
        if (!readWav(path, wav.get())) return false;
        captureWav_ = wav;
        micId_ = kFileMicId;
        endpoints::setState(u"synthetic-mic-file", 1);
        return true;
    }
    const char* backendName() override { return paReady_ ? "portaudio" : "synthetic"; }

    void startPlayout() override {
        // Without a channel this just lifts the stop; the thread then starts with the next new
        // channel.
        stoppedByCaller_ = false;
        bool any;
        {
            std::lock_guard<std::mutex> l(listMu_);
            any = !sinks_.empty();
        }
        if (any) runPlayoutThread();
    }
    void stopPlayout() override {
        // Set before the halt, so that another thread in runPlayoutThread cannot start the playout
        // again once it has ended.
        stoppedByCaller_ = true;
        haltPlayoutThread(true);
    }
    void setKamoPublishing(bool publishing) override { kamoPublishing_.store(publishing); }
    int readPlayoutAudio(int16_t* buffer, int count) override {
        if (!buffer || count <= 0) return 0;
        std::lock_guard<std::mutex> l(lastMu_);
        const int n = std::min(count, static_cast<int>(lastBlock_.size()));
        std::copy(lastBlock_.begin(), lastBlock_.begin() + n, buffer);
        return n;
    }

    void setCaptureLoopback(int delayMs, float gain) override {
        std::lock_guard<std::mutex> l(loopMu_);
        loopDelayMs_ = std::max(0, delayMs);
        // Negative gains and NaN fail the comparison and switch the loop-back off.
        loopGain_ = gain > 0 ? gain : 0.0f;
    }
    // Adds the loop-back echo to `frames` synthetic capture frames, the first
    // of them captured at `first`.
    void addLoopback(int16_t* buffer, int frames, int channels, int rate, Clock::time_point first) {
        std::lock_guard<std::mutex> l(loopMu_);
        if (loopGain_ <= 0 || playedFrames_ == 0) return;
        const int ringFrames = static_cast<int>(loopRing_.size() / kMixChannels);
        // Turns the capture time into a position in the played stream. A frame captured 500 ms
        // after playout began, with a delay of 100 ms, hears what was played at 400 ms, which is
        // frame 19200.
        const double firstPlayed =
            std::chrono::duration<double>(first - std::chrono::milliseconds(loopDelayMs_) - playoutStart_).count() *
            kMixRate;
        for (int i = 0; i < frames; ++i) {
            const auto p = static_cast<int64_t>(firstPlayed + static_cast<double>(i) * kMixRate / rate);
            // Left out are frames from before the playout began, frames not played yet, and frames
            // the ring has already overwritten.
            if (p < 0 || p >= playedFrames_ || p < playedFrames_ - ringFrames) continue;
            const int16_t* m = &loopRing_[static_cast<size_t>(p % ringFrames) * kMixChannels];
            for (int c = 0; c < channels; ++c) {
                // A mono capture hears the average of both speaker channels.
                const int32_t echo = channels == 1 ? (m[0] + m[1]) / 2 : m[c];
                int16_t& v = buffer[i * channels + c];
                v = clamp16(v + static_cast<int32_t>(std::lround(echo * loopGain_)));
            }
        }
    }

    // Microphone gain as applied by the sources.
    float micGain() const { return micMute_ ? 0.0f : micVolume_ / 100.0f; }
    bool paReady() const { return paReady_; }

private:
    // Caller holds listMu_.
    static endpoints::Flow flowOf(int kind) {
        return kind == kYaloMicrophone ? endpoints::Flow::kCapture : endpoints::Flow::kRender;
    }
    // The active endpoints of the process's catalogue (the synthetic devices
    // among them), then the PortAudio devices when that backend is on.
    std::vector<DeviceInfo> devices(int kind) const {
        // Catalogue entries keep paIndex at -1, and that value later sends playout and capture to
        // the clock instead of a PortAudio stream.
        std::vector<DeviceInfo> out;
        for (const auto& e : endpoints::list(flowOf(kind), 1)) {
            DeviceInfo d;
            platform_os::utf16ToUtf8(e.name, d.name);
            platform_os::utf16ToUtf8(e.id, d.id);
            out.push_back(d);
        }
        if (paReady_) {
            int n = Pa_GetDeviceCount();
            // PortAudio reports an error as a negative count, and the loop then does nothing. A
            // device without channels in the wanted direction is left out.
            for (int i = 0; i < n; ++i) {
                const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
                if (!info) continue;
                int ch = kind == kYaloMicrophone ? info->maxInputChannels : info->maxOutputChannels;
                if (ch <= 0) continue;
                out.push_back({info->name ? info->name : "device", "pa:" + std::to_string(i), i});
            }
        }
        return out;
    }
    int paIndexOf(int kind, const std::string& id) const {
        for (const auto& d : devices(kind))
            if (d.id == id) return d.paIndex;
        return -1;
    }

    void runPlayoutThread() {
        std::lock_guard<std::mutex> l(threadMu_);
        // Both flags are checked under threadMu_, so two callers cannot start two threads. thread_
        // is free to be assigned here, as a halt joins it before letting go of the same mutex.
        if (playing_ || stoppedByCaller_) return;
        playing_ = true;
        int paIndex;
        {
            std::lock_guard<std::mutex> ll(listMu_);
            // Looked up once for each start of the thread. A speaker chosen while it runs is used
            // from the next start.
            paIndex = paIndexOf(kYaloSpeaker, spkId_);
        }
        thread_ = std::thread([this, paIndex] { playoutLoop(paIndex); });
    }
    // Stops the thread and waits for it, which takes about one block. The join happens under
    // threadMu_, so the playout thread must not take that mutex: a pull callback may not call
    // stopPlayout or release.
    void haltPlayoutThread(bool evenWithSinks = false) {
        {
            std::lock_guard<std::mutex> l(threadMu_);
            if (!playing_) return;
            if (!evenWithSinks) {
                // a sink added since the last one went keeps the playout running
                std::lock_guard<std::mutex> ll(listMu_);
                if (!sinks_.empty()) return;
            }
            playing_ = false;
            if (thread_.joinable()) thread_.join();
        }
        // nothing plays any more
        std::lock_guard<std::mutex> l(lastMu_);
        std::fill(lastBlock_.begin(), lastBlock_.end(), 0);
    }

    void playoutLoop(int paIndex) {
        platform_os::raiseAudioThreadPriority();  // as a sound card's own thread runs
        PaStream* pa = nullptr;
        if (paIndex >= 0) {
            PaStreamParameters out{};
            out.device = paIndex;
            out.channelCount = kMixChannels;
            out.sampleFormat = paInt16;
            const PaDeviceInfo* info = Pa_GetDeviceInfo(paIndex);
            out.suggestedLatency = info ? info->defaultLowOutputLatency : 0.05;
            if (Pa_OpenStream(&pa, nullptr, &out, kMixRate, kBlockFrames, paNoFlag, nullptr, nullptr) != paNoError ||
                Pa_StartStream(pa) != paNoError) {
                // The stream may have opened and then failed to start, so it is closed if it
                // exists.
                if (pa) Pa_CloseStream(pa);
                pa = nullptr;
                log("speaker stream did not open; playing on the clock");
            }
        }
        // Sums are kept in 32 bits and cut once at the end. Two channels at 20000 add up to 40000:
        // at volume 50 that becomes 20000 undamaged, at volume 100 it is cut to 32767.
        std::vector<int32_t> mix(kBlockFrames * kMixChannels);
        std::vector<int16_t> out(kBlockFrames * kMixChannels);
        auto next = Clock::now();
        {
            std::lock_guard<std::mutex> l(loopMu_);
            // Positions in the loop-back count from this start. With playedFrames_ back at 0,
            // samples left in the ring from an earlier run are out of reach.
            playoutStart_ = next;
            playedFrames_ = 0;
        }
        while (playing_) {
            std::fill(mix.begin(), mix.end(), 0);
            {
                // Held from copying the list to the last mixInto and released before the pacing
                // below, so deleting a channel does not have to wait out the 10 ms.
                std::lock_guard<std::mutex> cycle(cycleMu_);
                std::vector<RenderSink*> sinks;
                {
                    std::lock_guard<std::mutex> l(listMu_);
                    sinks = sinks_;
                }
                for (auto* s : sinks) s->mixInto(mix.data());
            }
            float gain = spkMute_ ? 0.0f : spkVolume_ / 100.0f;
            for (size_t i = 0; i < mix.size(); ++i) out[i] = clamp16(static_cast<int32_t>(mix[i] * gain));
            {
                std::lock_guard<std::mutex> l(lastMu_);
                std::copy(out.begin(), out.end(), lastBlock_.begin());
            }
            {
                std::lock_guard<std::mutex> l(wavMu_);
                if (wavOut_) wavOut_->write(out.data(), kBlockFrames);
            }
            {
                std::lock_guard<std::mutex> l(loopMu_);
                const size_t ringFrames = loopRing_.size() / kMixChannels;
                // The ring has 96000 frames, exactly 200 blocks. After the block at 95520 the
                // position is 0 again, so a copy does not run over the end.
                const size_t at = static_cast<size_t>(playedFrames_) % ringFrames;  // blocks tile the ring
                std::copy(out.begin(), out.end(), loopRing_.begin() + static_cast<std::ptrdiff_t>(at * kMixChannels));
                playedFrames_ += kBlockFrames;
            }
            if (pa) {
                Pa_WriteStream(pa, out.data(), kBlockFrames);  // paces the loop
            } else {
                // Adds to the planned time, not to the present one, so a late wake-up does not add
                // up: the following blocks come sooner until the pace is right again.
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        }
        if (pa) {
            Pa_StopStream(pa);
            Pa_CloseStream(pa);
        }
    }

    template <typename T, typename U>
    static bool takeOut(std::vector<T*>& list, U* item) {
        // Compares pointers without reading through them, so it can be asked about an object that
        // has already been deleted.
        auto it = std::find(list.begin(), list.end(), static_cast<T*>(item));
        if (it == list.end()) return false;
        list.erase(it);
        return true;
    }

    // Set in the constructor and not changed later, which is why it is read without a lock.
    bool paReady_ = false;
    // Guards the four lists below, the two selected ids and captureWav_. It may be taken while
    // threadMu_ or cycleMu_ is held, not the other way round.
    std::mutex listMu_;
    std::vector<RenderSink*> sinks_;
    std::vector<RecordSource*> sources_;
    // Closed by release, still held by someone.
    std::vector<RenderSink*> endedSinks_;
    std::vector<RecordSource*> endedSources_;
    std::string micId_ = kToneMicId;
    std::string spkId_ = kSpeakerId;
    std::shared_ptr<const WavData> captureWav_;
    // Atomic, so that the playout thread and the sources read them for each block without taking
    // listMu_.
    std::atomic<bool> micMute_{false}, spkMute_{false};
    std::atomic<int> micVolume_{100}, spkVolume_{100};
    // Held by the playout thread while it uses channel pointers; deleteRenderAudioSink waits on it
    // before it frees one.
    std::mutex cycleMu_;
    std::mutex threadMu_;
    std::thread thread_;
    std::atomic<bool> playing_{false};
    // Set by stopPlayout. It keeps the thread from starting until startPlayout or a new channel
    // clears it.
    std::atomic<bool> stoppedByCaller_{false};
    std::atomic<bool> kamoPublishing_{false};
    std::mutex lastMu_;
    // Keeps its size of 960 values, so a halt fills it with zeros and does not empty it.
    std::vector<int16_t> lastBlock_ = std::vector<int16_t>(kBlockFrames * kMixChannels, 0);
    std::mutex wavMu_;
    std::unique_ptr<WavWriter> wavOut_;
    // Loop-back: the last 2 s played, block k played at playoutStart_ + k x 10 ms.
    std::mutex loopMu_;
    int loopDelayMs_ = 0;
    float loopGain_ = 0.0f;
    Clock::time_point playoutStart_;
    std::mutex logMu_;
    std::function<void(const char*)> logHook_;
    // Guarded by loopMu_ together with playoutStart_ and the ring, as the three make sense only in
    // step with each other.
    int64_t playedFrames_ = 0;
    std::vector<int16_t> loopRing_ = std::vector<int16_t>(static_cast<size_t>(2 * kMixRate * kMixChannels), 0);
};

RecordSource::RecordSource(AudioDevice* dev, int channels, int rate, std::shared_ptr<const WavData> wav, int paIndex)
    : dev_(dev), channels_(channels), rate_(rate), wav_(std::move(wav)) {
    if (paIndex >= 0 && dev->paReady()) {
        PaStreamParameters in{};
        in.device = paIndex;
        in.channelCount = channels;
        in.sampleFormat = paInt16;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(paIndex);
        in.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;
        // Without a callback the stream is used with blocking reads; rate / 100 frames make
        // buffers of 10 ms.
        if (Pa_OpenStream(&pa_, &in, nullptr, rate, static_cast<unsigned long>(rate / 100), paNoFlag, nullptr,
                          nullptr) != paNoError ||
            Pa_StartStream(pa_) != paNoError) {
            if (pa_) Pa_CloseStream(pa_);
            pa_ = nullptr;
            dev->log("microphone stream did not open; capturing silence on the clock");
        }
    }
}

// Takes no lock, so the holder must have finished reading. After end there is no stream left and
// nothing is closed twice.
RecordSource::~RecordSource() {
    if (pa_) {
        Pa_StopStream(pa_);
        Pa_CloseStream(pa_);
    }
}

int RecordSource::readPortAudio(int16_t* buffer, int frames) {
    // Asking for no more than is available keeps the read from blocking. A negative value is an
    // error and counts as nothing to read.
    long avail = Pa_GetStreamReadAvailable(pa_);
    if (avail <= 0) return 0;
    int n = static_cast<int>(std::min<long>(avail, frames));
    if (Pa_ReadStream(pa_, buffer, static_cast<unsigned long>(n)) != paNoError) return 0;
    return n;
}

void RecordSource::end() {
    std::lock_guard<std::mutex> l(mu_);
    ended_ = true;
    if (pa_) {
        Pa_StopStream(pa_);
        Pa_CloseStream(pa_);
        pa_ = nullptr;
    }
}

// Returns values, not frames, and 0 when nothing is due. On the clock path the sound is produced
// during the call, for the time that has passed since the source was created.
int RecordSource::read(int16_t* buffer, int wanted) {
    if (!buffer || wanted < channels_) return 0;
    std::lock_guard<std::mutex> l(mu_);
    if (ended_) return 0;
    int maxFrames = wanted / channels_;
    int frames;
    if (pa_) {
        frames = readPortAudio(buffer, maxFrames);
    } else {
        // whole 10 ms blocks captured since the start, at most 1 s behind
        int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
        // After 57 ms at 48000 Hz five whole blocks are due, 2400 frames. What does not fit into
        // the buffer stays for the next read.
        int64_t captured = elapsed / 10 * (rate_ / 100);
        // With 96000 frames due and 40000 delivered, 8000 are skipped and one second is left. The
        // tone or WAV position does not move with the skip, so the waveform goes on without a
        // jump.
        if (captured - delivered_ > rate_) delivered_ = captured - rate_;
        frames = static_cast<int>(std::min<int64_t>(captured - delivered_, maxFrames));
        if (frames <= 0) return 0;
        if (wav_ && !wav_->samples.empty()) {
            int wFrames = static_cast<int>(wav_->samples.size() / static_cast<size_t>(wav_->channels));
            // WAV frames to move on for each captured frame, 0.91875 for a 44100 Hz file read at
            // 48000 Hz. The frame at or before the position is used, without interpolation.
            double step = static_cast<double>(wav_->rate) / rate_;
            for (int i = 0; i < frames; ++i) {
                int f0 = static_cast<int>(wavPos_) % wFrames;
                for (int c = 0; c < channels_; ++c) {
                    int v;
                    if (channels_ == 1 && wav_->channels > 1) {
                        int s = 0;
                        for (int k = 0; k < wav_->channels; ++k) s += wav_->samples[size_t(f0 * wav_->channels + k)];
                        v = s / wav_->channels;
                    } else {
                        v = wav_->samples[size_t(f0 * wav_->channels + c % wav_->channels)];
                    }
                    buffer[i * channels_ + c] = static_cast<int16_t>(v);
                }
                wavPos_ += step;
                // Back to the start of the file, keeping the fraction, so the loop stays in pitch.
                // The position also lasts from one read to the next.
                if (wavPos_ >= wFrames) wavPos_ -= wFrames;
            }
        } else {
            for (int i = 0; i < frames; ++i) {
                // A 440 Hz sine with a peak of 8000, the same in each channel. phase_ is kept
                // between reads, so blocks join without a click, and it is wrapped to stay small.
                auto v = static_cast<int16_t>(8000 * std::sin(phase_));
                phase_ += 2 * M_PI * 440.0 / rate_;
                if (phase_ > 2 * M_PI) phase_ -= 2 * M_PI;
                for (int c = 0; c < channels_; ++c) buffer[i * channels_ + c] = v;
            }
        }
        // Has to come before delivered_ moves on, since the capture time of the first frame is
        // worked out from it.
        dev_->addLoopback(buffer, frames, channels_, rate_,
                          start_ + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(delivered_) / rate_)));
        delivered_ += frames;
    }
    float gain = dev_->micGain();
    // Applied after the loop-back, so mute silences the echo too. Full volume skips the step and
    // leaves the samples exactly as they were.
    if (gain != 1.0f) {
        for (int i = 0; i < frames * channels_; ++i) buffer[i] = clamp16(static_cast<int32_t>(buffer[i] * gain));
    }
    return frames * channels_;
}

}  // namespace
}  // namespace yalo_audio

extern "C" YALO_AUDIO_DEVICE_API IYaloAudioDevice* getYaloAudioDevice() {
    // Created on first use and never destroyed: its playout thread is stopped
    // by release(), not by a static destructor.
    static yalo_audio::AudioDevice* device = new yalo_audio::AudioDevice();
    return device;
}

/*
 * Captures the microphone and plays MP3 files on the speaker through one shared audio library,
 * each direction on threads of its own. The microphone side runs one thread until micRunning_ is
 * cleared, and that thread delivers raw samples to a callback, plays them back through a sink, or
 * encodes them as MP3 for a file or the callback. On the speaker side a decoding thread fills the
 * sink while a watcher thread waits for the end of the file and then stops playback. Neither side
 * releases the library while the other side's running flag is set.
 */
#include "MyAudioDevice.h"

#include <lame/lame.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "YaloAudioDevice.h"
#include "engine_room_config.h"
#include "rtc_base/logging.h"

namespace yalo {

namespace {

using Clock = std::chrono::steady_clock;

// Counted over all channels: 2048 samples are 2048 mono frames but 1024 stereo frames.
constexpr int kReadSamples = 2048;
// Must cover LAME's worst case for one encode call, 1.25 x samples + 7200 bytes. With 2048 samples
// that is 9760, so it fits; raising kReadSamples beyond 2457 would need a larger buffer.
constexpr int kMp3BufferBytes = 10272;
constexpr int kDurationReadBytes = 420;
// Small reads keep each decoding step short: in a 48 kbit/s file 160 bytes hold about 27 ms of
// sound, so the backlog and the stop flag are checked often.
constexpr int kPlayReadBytes = 160;
// The decoding thread pauses above this backlog, which also bounds how much sound is queued in the
// sink at one time.
constexpr int kMaxBacklogMs = 500;
constexpr int kEndBacklogMs = 20;
constexpr int kDecodedMax = 1152 * 16;  // samples per channel one read can decode to

// Uses the steady clock, so a change of the system time cannot stretch or cut the waits and report
// periods.
int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// 20 x log10 of the mean magnitude, 0 for silence.
float blockLevel(const int16_t* s, int n) {
    if (n <= 0) return 0.0f;
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += std::abs(static_cast<int>(s[i]));
    const double mean = sum / n;
    // A mean of 1000 gives 60, and full scale (32768) gives about 90.3. Means up to 1 give 0,
    // which keeps the logarithm from turning negative or infinite.
    return mean > 1.0 ? static_cast<float>(20.0 * std::log10(mean)) : 0.0f;
}

// Reads the device ids from the room configuration at each start, so changed ids are picked up by
// the next start and not by a running test.
bool initLibrary(int flag1, int flag2) {
    RoomConfig& cfg = engineRoomConfig();
    return getYaloAudioDevice()->init(cfg.micId.c_str(), cfg.spkId.c_str(), flag1, flag2);
}

}  // namespace

// The lock makes concurrent first calls share one object. As it is never destroyed, its thread
// members are not destructed while still joinable at process exit, which would terminate the
// process.
MyAudioDevice* GetMyAudioDevice() {
    static std::mutex mu;
    static MyAudioDevice* device = nullptr;
    std::lock_guard<std::mutex> l(mu);
    if (!device) device = new MyAudioDevice();  // kept until the process ends
    return device;
}

MyAudioDevice::MyAudioDevice() = default;

// The callback runs with callbackMu_ held, so once stopMicTest has cleared it no delivery is in
// progress or can follow. For the same reason the callback must not call startMicTest or
// stopMicTest: the mutex is not recursive.
void MyAudioDevice::deliver(int code, int sampleRate, int channels, char* data, int length) {
    std::lock_guard<std::mutex> l(callbackMu_);
    if (callback_) callback_(code, sampleRate, channels, data, length);
}

// Kind 0 is gated by the microphone's flag and any other kind by the speaker's, so stopping one
// side does not silence the other side's levels.
void MyAudioDevice::reportLevel(int kind, float level) {
    SoundEventHandler* handler = engineRoomConfig().soundEventHandler;
    const bool enabled = kind == 0 ? micLevelReports_.load() : playEvents_.load();
    if (handler && enabled) handler->onSoundLevel(kind, std::min(level, 100.0f));
}

// A thread that has finished still counts as joinable, and assigning a new std::thread over a
// joinable one terminates the process. Each start therefore calls this before it creates the
// thread.
void MyAudioDevice::joinMicThread() {
    if (micThread_.joinable()) {
        RTC_LOG(LS_INFO) << "micThread->joinable";
        micThread_.join();
    }
}

// Mode 2 streams MP3 through the recording thread and replaces a running capture; other modes
// deliver raw samples and refuse while the microphone is busy. Start failures reach the callback
// on the caller's thread, before false is returned, so the callback is stored first.
bool MyAudioDevice::startMicTest(int sampleRate, int channels, int mode, MicDataCallback callback,
                                 bool keepLibrary) {
    // Kept beyond this test: startRecording reads both values, so a later file recording uses the
    // rate and channel count of the last microphone test.
    sampleRate_ = sampleRate;
    channels_ = channels;
    {
        std::lock_guard<std::mutex> l(callbackMu_);
        callback_ = std::move(callback);
    }
    if (mode == 2) {
        if (!startRecording(false, std::string(), 2)) {
            deliver(kMicTestStreamStartFailed, sampleRate, channels, nullptr, 0);
            return false;
        }
        return true;
    }
    if (micRunning_) {
        RTC_LOG(LS_INFO) << "micThread is already running";
        deliver(kMicTestMicBusy, sampleRate, channels, nullptr, 0);
        return false;
    }
    recordType_ = 0;
    if (!initLibrary(0, 0)) {
        RTC_LOG(LS_ERROR) << "RecordAudiodDevice failed";
        deliver(kMicTestDeviceInitFailed, sampleRate, channels, nullptr, 0);
        return false;
    }
    joinMicThread();  // a recording thread left by a stop that gave up waiting
    micRunning_ = true;
    micThread_ = std::thread([this, sampleRate, channels, keepLibrary] {
        micTestThread(sampleRate, channels, keepLibrary);
    });
    return true;
}

// Rate and channels arrive as copies, so a later startMicTest call that overwrites the members
// cannot change the format of a running capture.
void MyAudioDevice::micTestThread(int sampleRate, int channels, bool keepLibrary) {
    RTC_LOG(LS_INFO) << "start micTest thread";
    IYaloAudioDevice* lib = getYaloAudioDevice();
    IYaloAudioRecordSource* source = lib->newRecordAudioSource(channels, sampleRate);
    if (!source) {
        RTC_LOG(LS_ERROR) << "getYaloAudioDevice()->newRecordAudioSource";
        deliver(kMicTestNoRecordSource, sampleRate, channels, nullptr, 0);
        return;
    }
    std::vector<int16_t> buffer(kReadSamples);
    while (micRunning_) {
        const int n = source->read(buffer.data(), kReadSamples);
        if (n < 1) {
            sleepMs(2);
            continue;
        }
        // exactly the samples read
        deliver(kMicTestData, sampleRate, channels, reinterpret_cast<char*>(buffer.data()),
                n * static_cast<int>(sizeof(int16_t)));
    }
    lib->deleteRecordAudioSource(source);
    // The library's release frees every channel: not while a speaker test plays.
    if (!keepLibrary && !decoding_) lib->release();
}

// Clears the callback before stopping the thread, so the caller gets no more data, not even the
// MP3 bytes the encoder flushes at the end. The lock is given up before the join, because the
// thread may be waiting for it in deliver.
void MyAudioDevice::stopMicTest() {
    RTC_LOG(LS_INFO) << "stopRecordAudio, recordType_:" << recordType_.load();
    {
        std::lock_guard<std::mutex> l(callbackMu_);
        callback_ = nullptr;
    }
    // Only a stream test leaves type 2 here; it runs recordThread and is therefore ended through
    // stopRecordAudio.
    if (recordType_ == 2) {
        stopRecordAudio();
        recordType_ = 0;
        return;
    }
    if (micRunning_) {
        micRunning_ = false;
        joinMicThread();
        RTC_LOG(LS_INFO) << "stopRecordAudio finished";
    } else {
        RTC_LOG(LS_INFO) << "stopRecordAudio,but micThread not start";
    }
}

bool MyAudioDevice::startRecordAudio(bool loopback, const std::string& path) {
    return startRecording(loopback, path, 0);
}

// Replaces a running capture instead of refusing. The thread gets copies of all its settings,
// while recordPath_, loopback_ and recordType_ keep the same values for stopRecordAudio and
// switchMic.
bool MyAudioDevice::startRecording(bool loopback, const std::string& path, int recordType) {
    if (micRunning_) {
        RTC_LOG(LS_INFO) << "micThread is already running";
        stopRecordAudio();
    }
    if (!initLibrary(1, 0)) {
        RTC_LOG(LS_ERROR) << "RecordAudiodDevice failed";
        return false;
    }
    joinMicThread();
    // Each start sets where the MP3 goes: a stream test does not leave later
    // file recordings going to the callback.
    recordType_ = recordType;
    micRunning_ = true;
    // Must be false before the thread starts: stopRecordAudio takes true as the sign that the MP3
    // file is complete and closed.
    recordFinished_ = false;
    {
        std::lock_guard<std::mutex> l(pathMu_);
        recordPath_ = path;
    }
    loopback_ = loopback;
    micLevelReports_ = true;
    const int rate = sampleRate_, channels = channels_;
    micThread_ = std::thread([this, loopback, path, recordType, rate, channels] {
        recordThread(loopback, path, recordType, rate, channels);
    });
    return true;
}

// Runs one recording in three phases: open the output, read and forward until micRunning_ is
// cleared, then flush and close. Loopback plays to a sink and never creates an encoder; type 2
// encodes without a file.
void MyAudioDevice::recordThread(bool loopback, std::string path, int recordType, int sampleRate, int channels) {
    RTC_LOG(LS_INFO) << "start micTest thread";
    IYaloAudioDevice* lib = getYaloAudioDevice();
    IYaloAudioRenderSink* sink = nullptr;
    FILE* file = nullptr;
    lame_global_flags* lame = nullptr;
    IYaloAudioRecordSource* source = nullptr;
    // Used by the early exits. It also sets recordFinished_, so a stop after a failed start does
    // not wait out its time limit. The sink is not covered and is deleted separately.
    auto finish = [&] {
        if (source) lib->deleteRecordAudioSource(source);
        if (lame) lame_close(lame);
        if (file) fclose(file);
        recordFinished_ = true;
    };
    if (loopback) {
        sink = lib->newRenderAudioSink(nullptr);
        if (!sink) {
            RTC_LOG(LS_ERROR) << "getYaloAudioDevice()->newRenderAudioSink false";
            finish();
            return;
        }
    } else {
        if (recordType != 2) {
            file = fopen(path.c_str(), "wb+");
            if (!file) {
                RTC_LOG(LS_ERROR) << "open mp3 file failed,file:" << path;
                finish();
                return;
            }
        }
        lame = lame_init();
        if (!lame) {
            RTC_LOG(LS_ERROR) << "lame init failed";
            finish();
            return;
        }
        lame_set_in_samplerate(lame, sampleRate);
        lame_set_out_samplerate(lame, sampleRate);
        lame_set_num_channels(lame, channels);
        lame_set_brate(lame, 48);
        lame_set_mode(lame, channels == 1 ? MONO : STEREO);
        // With the tag on, LAME reserves the first frame and fills it in when the recording ends.
        lame_set_bWriteVbrTag(lame, file ? 1 : 0);  // a stream cannot go back for the tag
        if (lame_init_params(lame) < 0) {
            RTC_LOG(LS_ERROR) << "lame init failed";
            finish();
            return;
        }
    }
    source = lib->newRecordAudioSource(channels, sampleRate);
    if (!source) {
        RTC_LOG(LS_ERROR) << "getYaloAudioDevice()->newRecordAudioSource";
        if (sink) lib->deleteRenderAudioSink(sink);
        finish();
        return;
    }

    std::vector<int16_t> buffer(kReadSamples), left(kReadSamples), right(kReadSamples);
    std::vector<unsigned char> mp3(kMp3BufferBytes);
    auto emit = [&](int bytes) {
        // LAME returns 0 while it is still collecting samples for a frame and a negative value on
        // error; neither leaves bytes to write.
        if (bytes <= 0) return;
        if (recordType == 2)
            deliver(kMicTestData, sampleRate, channels, reinterpret_cast<char*>(mp3.data()), bytes);
        else if (file)
            fwrite(mp3.data(), 1, static_cast<size_t>(bytes), file);
    };
    float maxLevel = 0;
    auto periodStart = Clock::now();
    while (micRunning_) {
        const int n = source->read(buffer.data(), kReadSamples);
        if (n < 1) {
            sleepMs(5);
            continue;
        }
        // exactly the samples read, never a stale tail of the buffer
        maxLevel = std::max(maxLevel, blockLevel(buffer.data(), n));
        if (loopback) {
            sink->write(buffer.data(), n, channels, sampleRate);
        } else if (channels == 2) {
            // LAME takes the channels separately, so interleaved L R L R is split: 2048 samples
            // become 1024 per side. An odd last sample is left out.
            const int frames = n / 2;
            for (int i = 0; i < frames; ++i) {
                left[i] = buffer[2 * i];
                right[i] = buffer[2 * i + 1];
            }
            emit(lame_encode_buffer(lame, left.data(), right.data(), frames, mp3.data(), kMp3BufferBytes));
        } else {
            emit(lame_encode_buffer(lame, buffer.data(), buffer.data(), n, mp3.data(), kMp3BufferBytes));
        }
        // Reports the loudest block of the period, not the average. The check follows a successful
        // read, so no level is sent while the microphone yields nothing.
        if (msSince(periodStart) > 200) {
            RTC_LOG(LS_INFO) << "maxLevel: " << maxLevel;
            reportLevel(0, maxLevel);
            maxLevel = 0;
            periodStart = Clock::now();
        }
    }
    lib->deleteRecordAudioSource(source);
    source = nullptr;
    if (loopback) {
        lib->deleteRenderAudioSink(sink);
        recordFinished_ = true;
        if (!decoding_) lib->release();
        return;
    }
    // The encoder's last frames first, then the tag that describes them all.
    emit(lame_encode_flush(lame, mp3.data(), kMp3BufferBytes));
    if (file) {
        // The tag is written over the reserved first frame, which needs a seekable file and the
        // encoder's totals, hence before lame_close.
        fflush(file);
        lame_mp3_tags_fid(lame, file);
    }
    lame_close(lame);
    lame = nullptr;
    if (file) {
        fclose(file);
        file = nullptr;
    }
    lib->stopRecording(0);
    // Set after fclose, because stopRecordAudio opens the file for reading as soon as it sees this
    // flag.
    recordFinished_ = true;
}

// Returns the recording's length in whole seconds, or -1 when nothing was running, the thread did
// not finish in time or the file gave no length. Must not be called from the recording thread,
// which it joins.
int MyAudioDevice::stopRecordAudio() {
    RTC_LOG(LS_INFO) << "stopRecordAudio";
    if (!micRunning_) {
        RTC_LOG(LS_INFO) << "stopRecordAudio,but RecordAudio not start";
        return -1;
    }
    micRunning_ = false;
    micLevelReports_ = false;
    std::string path;
    {
        std::lock_guard<std::mutex> l(pathMu_);
        path = recordPath_;
    }
    int result = -1;
    // Stream tests have an empty path: they skip the measuring and wait for the thread in the join
    // below.
    if (!path.empty()) {
        const auto start = Clock::now();
        while (!recordFinished_ && msSince(start) < stopWaitLimitMs_) sleepMs(10);
        if (!recordFinished_) {
            // The thread is joined by the next start.
            RTC_LOG(LS_ERROR) << "stopRecordAudio, recording thread did not finish in " << stopWaitLimitMs_.load()
                              << " ms";
            return -1;
        }
        RTC_LOG(LS_INFO) << "stopRecordAudio,audioPath:" << path;
        FILE* file = fopen(path.c_str(), "rb");
        if (!file) {
            RTC_LOG(LS_ERROR) << "fopen readFile failed";
        } else {
            hip_t hip = hip_decode_init();
            if (!hip) {
                RTC_LOG(LS_ERROR) << "hip_decode_init failed";
            } else {
                std::vector<unsigned char> in(kDurationReadBytes);
                std::vector<short> pcmL(kDecodedMax), pcmR(kDecodedMax);
                mp3data_struct info;
                std::memset(&info, 0, sizeof(info));
                for (;;) {
                    const size_t got = fread(in.data(), 1, in.size(), file);
                    if (got == 0) break;
                    const int samples = hip_decode_headers(hip, in.data(), got, pcmL.data(), pcmR.data(), &info);
                    if (samples > 0) {
                        // nsamp is the total from the tag that recordThread wrote, so the first
                        // decoded block is enough and the file is not read through. The division
                        // drops fractions: 475200 samples at 48000 give 9, not 9.9.
                        if (info.header_parsed && info.samplerate > 0)
                            result = static_cast<int>(info.nsamp / static_cast<unsigned>(info.samplerate));
                        RTC_LOG(LS_INFO) << "decode samplerate:" << info.samplerate << ",nsamp:" << info.nsamp
                                         << ",duration:" << result;
                        break;
                    }
                    if (samples < 0) break;
                }
                hip_decode_exit(hip);
            }
            fclose(file);
        }
    }
    recordFinished_ = false;
    joinMicThread();
    RTC_LOG(LS_INFO) << "stopRecordAudio finished";
    return result;
}

// Refuses while a test is running. On success the open file belongs to the decoding thread, which
// closes it.
bool MyAudioDevice::startSpkTest(const std::string& path, bool loop) {
    std::lock_guard<std::mutex> l(spkMu_);
    if (decoding_ || playing_) {
        RTC_LOG(LS_INFO) << "startPlayAudio is already running";
        return false;
    }
    RTC_LOG(LS_INFO) << "MyAudioDevice::startSpkTest";
    if (!initLibrary(1, 0)) {
        RTC_LOG(LS_ERROR) << "getYaloAudioDevice()->init failed";
        return false;
    }
    {
        std::lock_guard<std::mutex> pl(pathMu_);
        playPath_ = path;
    }
    loop_ = loop;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        const int err = errno;
        RTC_LOG(LS_ERROR) << "fopen readFile failed, error number" << err << ",reason:" << std::strerror(err);
        return false;
    }
    // A watcher that stopped the last test by itself has ended or is ending.
    if (decodeThread_.joinable()) decodeThread_.join();
    IYaloAudioRenderSink* sink = getYaloAudioDevice()->newRenderAudioSink(nullptr);
    {
        std::lock_guard<std::mutex> sl(sinkMu_);
        sink_ = sink;
    }
    // The flags are set before the threads that loop on them start; otherwise a thread could find
    // its flag false and end at once, or the watcher could see the last test's end of file.
    eof_ = false;
    playing_ = true;
    playEvents_ = true;
    spkThread_ = std::thread([this] { spkThreadRun(); });
    decoding_ = true;
    decodeThread_ = std::thread([this, file] {
        FILE* f = file;
        std::string reopen;
        {
            std::lock_guard<std::mutex> pl(pathMu_);
            reopen = playPath_;
        }
        hip_t hip = hip_decode_init();
        if (!hip) {
            RTC_LOG(LS_ERROR) << "hip_decode_init failed";
            fclose(f);
            return;
        }
        std::vector<unsigned char> in(kPlayReadBytes);
        std::vector<short> pcmL(kDecodedMax), pcmR(kDecodedMax);
        std::vector<int16_t> block;
        mp3data_struct info;
        std::memset(&info, 0, sizeof(info));
        float level = 0;
        auto lastReport = Clock::now();
        IYaloAudioRenderSink* sink;
        {
            std::lock_guard<std::mutex> sl(sinkMu_);
            // This copy stays valid without the lock for the whole loop, since stopSpkTest joins
            // this thread before it deletes the sink.
            sink = sink_;
        }
        while (decoding_) {
            if (sink->bufferedMs() > kMaxBacklogMs) {
                sleepMs(10);
                continue;
            }
            const size_t got = fread(in.data(), 1, in.size(), f);
            if (got > 0) {
                const int samples = hip_decode_headers(hip, in.data(), got, pcmL.data(), pcmR.data(), &info);
                if (samples > 0 && info.header_parsed) {
                    const int ch = info.stereo == 2 ? 2 : 1;
                    for (int i = 0; i < samples; ++i) {
                        // Stereo is queued interleaved, as the sink's write takes it. The queue
                        // has no lock: stopSpkTest clears it only after joining this thread.
                        pcmQueue_.push_back(pcmL[static_cast<size_t>(i)]);
                        if (ch == 2) pcmQueue_.push_back(pcmR[static_cast<size_t>(i)]);
                    }
                    level = std::max(level, blockLevel(pcmL.data(), samples));
                    // One block is 10 ms: 2 x 44100 / 100 = 882 values for 44.1 kHz stereo. A
                    // remainder of up to one block stays queued and is joined by the next decoded
                    // samples.
                    const size_t n = static_cast<size_t>(ch * info.samplerate / 100);
                    while (n > 0 && pcmQueue_.size() > n && decoding_) {
                        if (sink->bufferedMs() >= kMaxBacklogMs) {
                            sleepMs(10);
                            continue;
                        }
                        block.assign(pcmQueue_.begin(), pcmQueue_.begin() + static_cast<std::ptrdiff_t>(n));
                        pcmQueue_.erase(pcmQueue_.begin(), pcmQueue_.begin() + static_cast<std::ptrdiff_t>(n));
                        const auto first = Clock::now();
                        // A return of 0 means the sink took nothing, so the same block is offered
                        // again every 2 ms. After 100 ms it is dropped, as it has already left the
                        // queue, so a stalled sink cannot hold the thread.
                        while (sink->write(block.data(), static_cast<int>(n), ch, info.samplerate) == 0 &&
                               msSince(first) < 100 && decoding_)
                            sleepMs(2);
                    }
                }
                if (msSince(lastReport) > 200) {
                    RTC_LOG(LS_INFO) << "sendMaxLevel:" << level;
                    reportLevel(1, level);
                    level = 0;
                    lastReport = Clock::now();
                }
            }
            // Checked after decoding, because the last read can return bytes and reach the end
            // together. When looping, the file is opened again and the same decoder carries on.
            if (feof(f)) {
                eof_ = true;
                fclose(f);
                f = nullptr;
                if (!loop_) break;
                f = fopen(reopen.c_str(), "rb");
                if (!f) break;
            }
        }
        if (f) fclose(f);
        hip_decode_exit(hip);
    });
    return true;
}

// Ends a test that is not looping once the file is read and less than 20 ms remain in the sink.
// Polling every 100 ms means the end event can come that much late.
void MyAudioDevice::spkThreadRun() {
    // Lets stopSpkTest recognise a call from this thread, including one made by the handler inside
    // onAudioPlayEnd.
    watcherId_ = std::this_thread::get_id();
    while (playing_) {
        sleepMs(100);
        if (!playing_) break;
        int backlog;
        {
            std::lock_guard<std::mutex> l(sinkMu_);
            backlog = sink_ ? sink_->bufferedMs() : 0;
        }
        if (!loop_ && eof_ && backlog < kEndBacklogMs) {
            SoundEventHandler* handler = engineRoomConfig().soundEventHandler;
            if (handler && playEvents_) handler->onAudioPlayEnd();
            RTC_LOG(LS_INFO) << "audio play end";
            break;
        }
    }
    // Skipped when a caller or the handler has already stopped the test. The library stays
    // initialised, since false is passed.
    if (playing_) stopSpkTest(false);
}

// Clears the flags, waits for the threads and only then deletes the sink they use. On the watcher
// thread it detaches instead of joining, as a thread cannot join itself.
void MyAudioDevice::stopSpkTest(bool release) {
    RTC_LOG(LS_INFO) << "MyAudioDevice::stopSpkTest";
    const bool onWatcher = std::this_thread::get_id() == watcherId_.load();
    std::unique_lock<std::mutex> l(spkMu_, std::defer_lock);
    if (onWatcher) {
        // A caller's stop holds the lock and is joining this thread.
        if (!l.try_lock()) return;
    } else {
        l.lock();
    }
    if (!(decoding_ && playing_)) {
        RTC_LOG(LS_INFO) << "MyAudioDevice::stopSpkTest, but PlayAudio not start";
        return;
    }
    playEvents_ = false;
    decoding_ = false;
    playing_ = false;
    eof_ = false;
    if (decodeThread_.joinable()) {
        RTC_LOG(LS_INFO) << "decodeThread->joinable";
        decodeThread_.join();
    }
    RTC_LOG(LS_INFO) << "spkThread->joinable";
    if (onWatcher)
        spkThread_.detach();  // it ends by itself after this call
    else if (spkThread_.joinable())
        spkThread_.join();
    IYaloAudioRenderSink* sink;
    {
        std::lock_guard<std::mutex> sl(sinkMu_);
        sink = sink_;
        // Cleared under the lock before the deletion, so spkBufferedMs either finishes on a live
        // sink or finds null.
        sink_ = nullptr;
    }
    if (sink) getYaloAudioDevice()->deleteRenderAudioSink(sink);
    if (release && !micRunning_) {
        RTC_LOG(LS_INFO) << "getYaloAudioDevice()->release()";
        getYaloAudioDevice()->release();
    }
    pcmQueue_.clear();
    RTC_LOG(LS_INFO) << "stopPlayAudio end";
}

// -1 means no sink exists, which differs from 0, an empty one.
int MyAudioDevice::spkBufferedMs() {
    std::lock_guard<std::mutex> l(sinkMu_);
    return sink_ ? sink_->bufferedMs() : -1;
}

// A running recording is stopped and started again with the same path, type and loopback setting.
// The restart initialises the library with the configuration's id, so the new id is handed over
// afterwards.
void MyAudioDevice::switchMic(const std::string& id) {
    RTC_LOG(LS_INFO) << "MyAudioDevice::switchMic";
    if (micRunning_) {
        std::string path;
        {
            std::lock_guard<std::mutex> l(pathMu_);
            path = recordPath_;
        }
        const int type = recordType_;
        stopRecordAudio();
        startRecording(loopback_, path, type);
    }
    getYaloAudioDevice()->setDevice(kYaloMicrophone, id.c_str());
    RTC_LOG(LS_INFO) << "MyAudioDevice::switchMic end";
}

// Path and loop setting are read before the stop, then playback restarts from the beginning of the
// file. As in switchMic, the new id is passed after the restart; with nothing playing, that is the
// only step.
void MyAudioDevice::switchSpeaker(const std::string& id) {
    RTC_LOG(LS_INFO) << "MyAudioDevice::switchSpeaker";
    if (playing_) {
        std::string path;
        {
            std::lock_guard<std::mutex> l(pathMu_);
            path = playPath_;
        }
        const bool loop = loop_;
        stopSpkTest(true);
        startSpkTest(path, loop);
    }
    getYaloAudioDevice()->setDevice(kYaloSpeaker, id.c_str());
    RTC_LOG(LS_INFO) << "MyAudioDevice::switchSpeaker end";
}

}  // namespace yalo

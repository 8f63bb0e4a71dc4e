// The media core's device tests over the audio device library: the live
// microphone test (PCM to a data callback), the microphone recorded to MP3
// (a file, or the MP3 bytes to the data callback) with its duration, and an
// MP3 file played through the speaker. Levels and the end of playback go to
// the room configuration's sound event handler.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class IYaloAudioRenderSink;

namespace yalo {

// (code, sample rate, channels, data, length): code 0 carries data; the
// failures are the kMicTest* codes with no data.
using MicDataCallback = std::function<void(int, int, int, char*, int)>;

enum MicTestResult : int {
    kMicTestData = 0,
    kMicTestStreamStartFailed = -5003,
    kMicTestMicBusy = -5005,
    kMicTestDeviceInitFailed = -5006,
    kMicTestNoRecordSource = -5007,
};

class MyAudioDevice {
public:
    MyAudioDevice();
    MyAudioDevice(const MyAudioDevice&) = delete;
    MyAudioDevice& operator=(const MyAudioDevice&) = delete;

    // mode 2 streams MP3 to the callback; any other mode hands it PCM.
    bool startMicTest(int sampleRate, int channels, int mode, MicDataCallback callback, bool keepLibrary);
    void stopMicTest();
    // Records the microphone to an MP3 file at `path` (loopback: plays it
    // back instead).
    bool startRecordAudio(bool loopback, const std::string& path);
    // The recording's whole seconds, or -1 (nothing recorded to a file, the
    // file unreadable, or the recording thread not finished in time).
    int stopRecordAudio();
    bool startSpkTest(const std::string& path, bool loop);
    void stopSpkTest(bool release);
    void switchMic(const std::string& id);
    void switchSpeaker(const std::string& id);

    // How long stopRecordAudio waits for the recording thread (3000 ms).
    void setStopWaitLimitMs(int ms) { stopWaitLimitMs_ = ms; }
    // Milliseconds of audio the speaker test's playout channel holds; -1
    // when no speaker test runs.
    int spkBufferedMs();

private:
    bool startRecording(bool loopback, const std::string& path, int recordType);
    void micTestThread(int sampleRate, int channels, bool keepLibrary);
    void recordThread(bool loopback, std::string path, int recordType, int sampleRate, int channels);
    void decodeThreadRun();
    void spkThreadRun();
    void deliver(int code, int sampleRate, int channels, char* data, int length);
    void reportLevel(int kind, float level);
    void joinMicThread();

    std::thread micThread_, decodeThread_, spkThread_;
    std::atomic<bool> micRunning_{false}, decoding_{false}, playing_{false};
    std::atomic<bool> micLevelReports_{false}, playEvents_{false};
    std::atomic<int> sampleRate_{16000}, channels_{2};
    std::atomic<int> recordType_{0};
    std::mutex callbackMu_;
    MicDataCallback callback_;
    std::mutex pathMu_;
    std::string recordPath_, playPath_;
    std::atomic<bool> loop_{false}, eof_{false}, recordFinished_{false}, loopback_{false};
    std::atomic<int> stopWaitLimitMs_{3000};
    std::atomic<std::thread::id> watcherId_{};
    std::mutex spkMu_;  // one speaker start or stop at a time
    std::mutex sinkMu_;
    IYaloAudioRenderSink* sink_ = nullptr;
    std::deque<int16_t> pcmQueue_;  // decode thread only
};

MyAudioDevice* GetMyAudioDevice();

}  // namespace yalo

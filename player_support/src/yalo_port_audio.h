// Microphone and speaker tests over PortAudio: lists the devices, records a
// microphone into memory with level reports, plays a decoded test file or the last
// recording, and the combined test (record, then a silent play-back).
//
// PortAudio is never called from its stream callbacks: the end of a test (closing
// the stream, the finishing events, the play-back after a recording) runs on the
// object's worker thread, which the callback wakes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pa_api.h"
#include "yalo_audio_decoder.h"
#include "yalo_player/yalo_player_types.h"

namespace yalo_player {

constexpr int kPaBadArgument = -65535;  // null name buffer; spacing not above 0
constexpr int kPaBadDuration = -65534;
constexpr int kPaDefaultIsMinus2 = -65533;
constexpr int kPaNoDefault = -65134;
constexpr int kPaNotReady = -65133;
constexpr int kPaIndexTooLarge = -65132;
constexpr int kPaIndexNotListed = -65131;
constexpr int kPaMicNotListed = -65130;
constexpr int kPaNoDeviceInfo = -65129;
constexpr int kPaBadDefault = -65128;
constexpr int kPaDefaultNotListed = -65127;
constexpr int kPaOpenRecordFailed = -65126;
constexpr int kPaFinishedCallbackFailed = -65125;
constexpr int kPaStartRecordFailed = -65124;
constexpr int kPaOpenPlayFailed = -65123;
constexpr int kPaStartPlayFailed = -65122;
constexpr int kPaBadVolume = -64528;

class YALOPortAudio final : public IYALODeviceInterface, public YALOAudioDecoderEvent, public IYALODeviceEvent {
public:
    struct Options {
        const PaApi* api = nullptr;                      // null: PortAudio itself
        std::function<uint32_t()> clockMs;               // null: a monotonic millisecond clock
        int terminateWaitMs = 2000;                      // how long testingTerminate waits for a stream to finish
    };
    YALOPortAudio();
    explicit YALOPortAudio(Options options);
    ~YALOPortAudio() override;

    int getMicCount() override;
    int getMicInfo(int index, char* name) override;
    int getCurrentMic() override;
    int getSpeakerCount() override;
    int getSpeakerInfo(int index, char* name) override;
    int getCurrentSpeaker() override;
    int testingPlay() override;
    int testingMicRecord(int micIndex, int durationMs, int spacingMs, IYALODeviceEvent* sink, int context) override;
    int testingSpeaker(int speakerIndex, const char* file, int durationMs, int spacingMs, IYALODeviceEvent* sink,
                       int context) override;
    int testingAudioDevice(int speakerIndex, int micIndex, int durationMs, int spacingMs, IYALODeviceEvent* sink,
                           int context) override;
    int setVolumn(int volume) override;
    int getVolumn() override;
    int testingTerminate() override;
    int getSpeakerPaIndex(int speakerIndex, char* name) override;
    int getSpeakerPaIndex(int speakerIndex) override;
    int testingPlayPri();

    // The test buffer of the last test (recorded or decoded PCM).
    std::vector<uint8_t> testBuffer() const;

private:
    // YALOAudioDecoderEvent
    void OnStart(int context) override;
    void OnFinished(int code, int context) override;
    // IYALODeviceEvent: the combined test's own events.
    void OnDeviceRecord(int context) override;
    void OnDeviceRecordFinished(int context, int code) override;
    void OnDevicePlay(int context) override;
    void OnDevicePlayFinished(int context, int code) override;
    void OnDeviceFinished(int context, int code) override;
    void OnDeviceVolumn(int context, int level) override;

    static int recordCallback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* self);
    static int playCallback(const void* input, void* output, unsigned long frames,
                            const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* self);
    static void streamFinished(void* self);

    void syncDeviceList();
    int currentDevice(bool input);
    int deviceName(const std::map<int, int>& list, int index, char* name);
    int allocate(int channels, int durationMs, bool zero);
    int openAndStart(const PaStreamParameters* in, const PaStreamParameters* out, PaStreamCallback* callback,
                     int openFailed, int startFailed);
    // Forgets the stream when it is still the open one; false when a terminate took it.
    bool takeStream(PaStream* stream);
    // From a stream callback: the worker ends the test (PortAudio calls included).
    void endFromCallback(void (YALOPortAudio::*end)(PaStream*));
    void endRecord(PaStream* stream);
    void endPlay(PaStream* stream);
    void post(std::function<void()> task);
    void workerLoop();

    const PaApi& api_;
    std::function<uint32_t()> clockMs_;
    const int terminateWaitMs_;

    bool ready_ = false;
    std::map<int, int> mics_;
    std::map<int, int> speakers_;
    // Held while a stream is being started: a stream that finishes at once
    // must not be closed by the worker before the start call has returned.
    std::mutex startMu_;
    std::mutex streamMu_;
    PaStream* stream_ = nullptr;
    int recordDevice_ = -1;
    std::unique_ptr<uint8_t[]> buffer_;
    int position_ = 0;
    int bufferSize_ = 0;
    int duration_ = 0;
    int spacing_ = 0;
    IYALODeviceEvent* sink_ = nullptr;
    int context_ = 0;
    IYALODeviceEvent* outerSink_ = nullptr;
    int outerContext_ = 0;
    int channels_ = 2;
    int sampleRate_ = 48000;
    int bytesPerFrame_ = 4;
    uint32_t lastLevelTime_ = 0;
    std::unique_ptr<YALOAudioDecoder> decoder_;
    int speakerDevice_ = -1;
    std::atomic<bool> playAfterRecord_{false};
    std::atomic<int> volume_{100};
    std::atomic<int> savedVolume_{0};
    std::atomic<bool> silenced_{false};
    std::atomic<bool> playing_{false};

    // The worker: tasks of the current test only (a new test or a terminate
    // makes the queued ones stale).
    std::mutex workMu_;
    std::condition_variable workCv_;
    std::deque<std::pair<uint64_t, std::function<void()>>> tasks_;
    uint64_t generation_ = 0;
    bool workerQuit_ = false;
    std::thread worker_;
};

}  // namespace yalo_player

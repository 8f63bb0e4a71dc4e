#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloMediaCodec.h"
#include "mp4v2/mp4v2.h"

// Told the path of a finished voice recording, or an empty text when the
// recording did not start. (The engine's legacy event handler provides it.)
class IVoiceRecordEvent {
public:
    virtual void onVoiceRecord(const char* path) = 0;

protected:
    virtual ~IVoiceRecordEvent() = default;
};

// Records 16-bit PCM microphone audio into an M4A file (AAC in MP4), encoding
// on a thread of its own. Blocks are pushed from the capture thread.
class AudioDevTest : public yalo::AudioEncoderCallback {
public:
    // nowMs: the monotonic millisecond clock the blocks are stamped with;
    // codec: where the AAC encoder comes from (the codec library by default).
    explicit AudioDevTest(std::function<uint32_t()> nowMs = {},
                          std::function<yalo::IYaloMediaCodec*()> codec = {});
    ~AudioDevTest() override;
    AudioDevTest(const AudioDevTest&) = delete;
    AudioDevTest& operator=(const AudioDevTest&) = delete;

    void startConvert(const char* path, int& sampleRate, int& channels, int& bitrateKbps, IVoiceRecordEvent* listener);
    // Queues one block of interleaved samples (every whole sample of it).
    int pushAudioData(const int16_t* samples, int& bytes, int64_t& captureTime);
    void stopConvert();

    bool started();
    // Blocks queued and not yet taken by the encode thread.
    size_t pendingBlocks();

private:
    bool createCodec();
    void destoryCodec();
    void encodeAudioLoop();
    void onAudioEncoded(const uint8_t* data, int length, uint32_t value);
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) override {
        onAudioEncoded(data, length, timestamp);
    }
    void failStart(const char* message, IVoiceRecordEvent* listener);
    void tell(IVoiceRecordEvent* listener, const char* path);

    struct Block {
        std::vector<int16_t> samples;
        uint32_t ts;
    };

    std::function<uint32_t()> nowMs_;
    std::function<yalo::IYaloMediaCodec*()> codec_;
    bool started_ = false;
    IVoiceRecordEvent* listener_ = nullptr;
    std::string path_;
    MP4FileHandle file_ = MP4_INVALID_FILE_HANDLE;
    MP4TrackId track_ = MP4_INVALID_TRACK_ID;
    yalo::IYaloAudioEncoder* encoder_ = nullptr;
    int sampleRate_ = 48000;
    int channels_ = 1;
    int bitrate_ = 96;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex queueLock_;
    std::condition_variable queueSignal_;
    std::list<Block> queue_;
    std::atomic<uint32_t> startTime_{0};
    bool startTimeSet_ = false;
};

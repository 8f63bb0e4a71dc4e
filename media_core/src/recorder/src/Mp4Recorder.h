#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IYaloAVEngine.h"
#include "YaloMediaCodec.h"
#include "mp4v2/mp4v2.h"

namespace yalo {
class VideoFrameImpl;
}

// What a recording is made with (taken from the room configuration).
struct Mp4RecordConfig {
    int width = 352, height = 332, fps = 20, videoBitrate = 300;
    int sampleRate = 48000, channels = 1, audioBitrate = 32;
};

// Writes H.264 and AAC samples into an MP4 file through the MP4v2 calls.
// Every sample is held until the next one of its track arrives, so that its
// duration is the real distance to it; the last one takes the previous
// duration. Not locked: its owner serialises the calls.
class MP4Encoder {
public:
    bool MP4CreateFile(const std::string& path);
    bool hasFile() const { return handle_ != MP4_INVALID_FILE_HANDLE; }
    // units: NAL units without start codes. tsMs: presentation time in ms.
    bool MP4AddH264Track(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen, int width, int height);
    bool MP4AddAACTrack(int sampleRate, int channels);
    bool hasVideoTrack() const { return videoTrack_ != MP4_INVALID_TRACK_ID; }
    bool WriteH264Sample(const std::vector<std::pair<const uint8_t*, int>>& units, int64_t tsMs);
    // Raw AAC (no ADTS header).
    bool WriteAACSample(const uint8_t* data, int len, int64_t tsMs);
    void MP4ReleaseFile();

private:
    struct Pending {
        std::vector<uint8_t> data;
        uint64_t timeUs = 0;
        bool sync = false;
        bool present = false;
        uint64_t lastDuration = 0;
    };
    bool flush(MP4TrackId track, Pending& p, uint32_t timeScale, uint64_t nextUs, bool last);

    MP4FileHandle handle_ = MP4_INVALID_FILE_HANDLE;
    std::string path_;
    MP4TrackId videoTrack_ = MP4_INVALID_TRACK_ID, audioTrack_ = MP4_INVALID_TRACK_ID;
    uint32_t audioTimeScale_ = 48000;
    Pending video_, audio_;
};

// The recording's tracks: the H.264 track appears with the first key frame
// that carries SPS and PPS, the AAC track with the first audio frame.
class MP4Muxer {
public:
    void StartRecord(const std::string& path, const Mp4RecordConfig& config);
    // count units back to back without start codes, offsets[i] where unit i begins.
    void WriteH264Frame(const uint8_t* data, int len, int count, const int* offsets, int64_t tsMs);
    // One ADTS frame from the AAC encoder.
    void WriteAACFrame(const uint8_t* data, int len, int64_t tsMs);
    void StopRecord();

private:
    Mp4RecordConfig config_;
    bool videoTrackAdded_ = false, audioTrackAdded_ = false;
    MP4Encoder encoder_;
};

// Where the AV engine's capture is attached and detached (the engine by
// default; tests put their own).
struct CaptureControl {
    std::function<bool(IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*)> start;
    std::function<void()> stop;
};

// Records the local camera and microphone into an MP4 file with a marks file
// beside it. One per process (GetMp4Recorder), driven from the engine's work
// thread; marks may be written from any thread.
class Mp4Recorder : public IYaloAudioCaptureEvent,
                    public IYaloVideoCaptureEvent,
                    public yalo::VideoEncoderCallback,
                    public yalo::AudioEncoderCallback {
public:
    static constexpr size_t kMaxVideoFrames = 11;
    static constexpr size_t kMaxAudioBuffers = 200;

    // configSource is read at every start; nowMs is a monotonic clock.
    Mp4Recorder(CaptureControl capture, std::function<Mp4RecordConfig()> configSource,
                std::function<int64_t()> nowMs);
    virtual ~Mp4Recorder();

    bool StartRecord(const char* path);
    int StopRecord();
    void PauseRecord();
    bool ContinueRecord();
    int writeRecordMap(const char* data, int length);

    virtual void OnRecordAudioCallback(const uint8_t* pcm, int bytes, int64_t timeNs) override;
    void OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timeNs, int width,
                               int height) override;
    void onEncodedVideo(const uint8_t* data, int length, int nalCount, int* nalOffsets, uint32_t timestamp,
                        int keyFrame, int reserved) override;
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) override;

    // For tests: frames waiting to be encoded, and captured ones dropped.
    size_t pendingFrames();
    int droppedVideoFrames() const { return droppedVideo_; }
    int droppedAudioBuffers() const { return droppedAudio_; }

    // The marks file of a recording path: ".mp4" becomes ".map", other paths get ".map" added.
    static std::string marksPath(const std::string& path);

private:
    struct Semaphore {
        void post();
        void wait();
        std::mutex m;
        std::condition_variable cv;
        int count = 0;
    };
    void audioEncodeThread();
    void videoEncodeThread();
    void releaseEncoders();
    void abortStart();

    CaptureControl capture_;
    std::function<Mp4RecordConfig()> configSource_;
    std::function<int64_t()> nowMs_;
    Mp4RecordConfig config_;

    std::mutex audioLock_;
    std::list<std::pair<std::vector<int16_t>, int64_t>> audioList_;
    Semaphore audioSem_;
    uint64_t audioBase_ = 0;
    bool audioBaseSet_ = false;

    std::mutex videoLock_;
    std::list<std::pair<std::shared_ptr<yalo::VideoFrameImpl>, int64_t>> videoList_;
    Semaphore videoSem_;
    uint64_t videoBase_ = 0;
    bool videoBaseSet_ = false;

    std::atomic<int> lastVideoTs_{0};
    // The frame-rate slot of the last picture taken (-1: none yet).
    int64_t lastVideoSlot_ = -1;
    int64_t lastAudioTs_ = 0;
    std::atomic<int> droppedVideo_{0}, droppedAudio_{0};

    yalo::IYaloVideoEncoder* videoEncoder_ = nullptr;
    yalo::IYaloAudioEncoder* audioEncoder_ = nullptr;
    std::thread audioThread_, videoThread_;
    std::atomic<bool> running_{false};

    std::mutex muxerLock_;
    MP4Muxer muxer_;
    // The last SPS+PPS unit the video encoder delivered on its own.
    std::vector<uint8_t> header_;
    int headerOffsets_[2] = {0, 0};

    std::atomic<int64_t> pausedTotal_{0};
    int64_t pauseStart_ = 0;

    std::mutex marksLock_;
    int markCounter_ = 1;
    FILE* marks_ = nullptr;
};

// The process's recorder (created on first use, never destroyed).
Mp4Recorder* GetMp4Recorder();

#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

// Writes a local FLV file from encoded media: AAC as ADTS frames and H.264 as
// NAL units. The file is the 13-byte header, the two sequence headers (once)
// and then audio and video tags; it carries no script data.
//
// Several threads may write one recorder (audio and video encoder threads);
// every operation takes the recorder's lock.
class FlvRecorder {
public:
    static constexpr int kMaxParameterSetSize = 256;

    FlvRecorder() = default;
    ~FlvRecorder();
    FlvRecorder(const FlvRecorder&) = delete;
    FlvRecorder& operator=(const FlvRecorder&) = delete;

    // Starts a new file (closing one still open); false when it cannot be
    // created, and every later write then does nothing.
    bool start_record(const char* path, int channels, int sampleRate, int fps, int width, int height);
    void close_file();

    // SPS and PPS without start code, beginning with their NAL header byte;
    // each at most kMaxParameterSetSize bytes. Written once per file.
    bool writeSequenceHeaders(const char* sps, int spsLen, const char* pps, int ppsLen);
    // The same from an encoder's SPS+PPS unit: nalOffsets[0..2] are where
    // the SPS and the PPS begin and where the PPS ends.
    bool writeSequenceHeadersFromFrame(const char* data, int len, int64_t ts, const int* nalOffsets);
    // One whole ADTS frame (MPEG-4, no CRC; its length field equal to len).
    bool writeAudio(const char* adts, int len, int64_t ts);
    // data is written as one NAL unit, whatever bytes it holds.
    bool writeVideo(const char* data, int len, int64_t ts, bool key);
    // One NAL unit without start code.
    struct Unit {
        const char* data;
        int len;
    };
    // One picture of several NAL units: one tag, each unit as its length
    // followed by the unit.
    bool writeVideoUnits(const Unit* units, int count, int64_t ts, bool key);

    bool isOpen() const;
    bool headersWritten() const;

private:
    bool writeSequenceHeadersLocked(const char* sps, int spsLen, const char* pps, int ppsLen);
    uint32_t relativeTime(int64_t ts);
    bool writeTag(uint8_t type, uint32_t ts, const uint8_t* prefix, size_t prefixLen, const uint8_t* body,
                  size_t bodyLen);

    mutable std::mutex lock_;
    FILE* file_ = nullptr;
    int width_ = 0, height_ = 0, fps_ = 20;
    int channels_ = 1, sampleRate_ = 48000;
    char sps_[kMaxParameterSetSize] = {};
    int spsLen_ = 0;
    char pps_[kMaxParameterSetSize] = {};
    int ppsLen_ = 0;
    int64_t timestampBase_ = -1;
    uint32_t lastVideoTimestamp_ = 0, lastAudioTimestamp_ = 0;
    bool headersWritten_ = false;
};

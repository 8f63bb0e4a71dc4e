// The simulated room's media recorder: the encoded local publish (H.264
// Annex-B access units and AAC frames with ADTS headers) written to an FLV
// file through libavformat.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct AVFormatContext;

namespace zego_sim_detail {

class FlvRecorder {
public:
    explicit FlvRecorder(std::string path);
    ~FlvRecorder();  // finishes the file

    void writeVideo(const std::vector<char>& annexB, uint32_t timestampMs);
    void writeAudio(const std::vector<char>& adts, uint32_t timestampMs);

    bool failed() const;
    uint64_t bytesWritten() const;

private:
    bool open();  // once both streams' parameters are known
    void write(int stream, const uint8_t* data, size_t size, uint32_t ts, bool key);

    std::string path_;
    mutable std::mutex mutex_;
    AVFormatContext* ctx_ = nullptr;
    bool opened_ = false, failed_ = false;
    std::vector<uint8_t> sps_, pps_;
    std::vector<uint8_t> asc_;  // AudioSpecificConfig from the first ADTS header
    int sampleRate_ = 0, channels_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<std::vector<uint8_t>> pendingVideo_;
    std::vector<uint32_t> pendingVideoTs_;
    int64_t lastDts_[2] = {INT64_MIN, INT64_MIN};  // per stream, in its time base
    uint64_t bytes_ = 0;
};

}  // namespace zego_sim_detail

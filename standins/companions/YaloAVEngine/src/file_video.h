// Decodes the video stream of a media file into I420 pictures (libavformat,
// libavcodec, swscale).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace yalo_av {

struct I420Picture {
    int width = 0;
    int height = 0;
    int64_t ptsMs = 0;
    std::vector<uint8_t> y, u, v;  // rows of width and (width + 1) / 2
};

class FileVideoReader {
public:
    FileVideoReader() = default;
    ~FileVideoReader();
    FileVideoReader(const FileVideoReader&) = delete;
    FileVideoReader& operator=(const FileVideoReader&) = delete;

    bool open(const std::string& path);
    // The next picture; false at the end of the stream or on an error.
    bool next(I420Picture* out);
    // Frames a second of the stream (0 when unknown).
    double frameRate() const { return fps_; }

private:
    bool convert(I420Picture* out);

    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    int stream_ = -1;
    double timeBaseMs_ = 0;
    double fps_ = 0;
    bool draining_ = false;
};

}  // namespace yalo_av

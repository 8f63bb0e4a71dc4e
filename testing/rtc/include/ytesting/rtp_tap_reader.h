// One video SSRC of what a client sends the RTC test media server, copied by
// ffmpeg into a file: a sink route for the SSRC to a free UDP port, an SDP
// file describing it and ffmpeg reading it on a thread of its own, from
// construction until it has `frames` pictures or `timeout` passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "ytesting/rtc_media_server.h"

namespace ytesting {

class RtpTapReader {
public:
    RtpTapReader(RtcMediaServer& server, uint32_t ssrc, int payloadType, const std::string& rtpmap,
                 const std::string& sdpPath, const std::string& outPath, int frames,
                 std::chrono::milliseconds timeout);
    ~RtpTapReader();
    RtpTapReader(const RtpTapReader&) = delete;
    RtpTapReader& operator=(const RtpTapReader&) = delete;

    uint16_t port() const { return port_; }
    // Waits for ffmpeg to end; its exit code (-1 when it could not run) and output.
    int join();
    const std::string& output() const { return output_; }
    const std::string& file() const { return out_; }

private:
    uint16_t port_ = 0;
    std::string out_, output_;
    int rc_ = -1;
    std::thread thread_;
};

}  // namespace ytesting

/*
 * Records one RTP stream from the media server to a file: a sink route sends the SSRC to a free
 * local port, and ffmpeg, run on a thread, reads that port through an SDP file and copies the
 * stream undecoded.
 */
#include "ytesting/rtp_tap_reader.h"

#include <vector>

#include "ytesting/net.h"
#include "ytesting/peers.h"

namespace ytesting {

RtpTapReader::RtpTapReader(RtcMediaServer& server, uint32_t ssrc, int payloadType, const std::string& rtpmap,
                           const std::string& sdpPath, const std::string& outPath, int frames,
                           std::chrono::milliseconds timeout)
    : port_(freeUdpPort()), out_(outPath) {
    server.addSinkRoute({-1, ssrc, port_});
    const std::string sdp = RtcMediaServer::writeSdp(sdpPath, {{"video", port_, payloadType, rtpmap,
                                                                 "packetization-mode=1"}});
    // The SDP arguments are captured by value because the thread outlives the constructor.
    thread_ = std::thread([this, sdp, frames, timeout] {
        std::vector<std::string> args = sdpInputArgs(sdp);
        for (const char* a : {"-map", "0:v", "-c", "copy", "-frames:v"}) args.push_back(a);
        args.push_back(std::to_string(frames));
        args.push_back(out_);
        rc_ = runFfmpeg(args, &output_, timeout);
    });
}

RtpTapReader::~RtpTapReader() { join(); }

// Joining comes before reading rc_, which the thread writes; later calls return the same result.
int RtpTapReader::join() {
    if (thread_.joinable()) thread_.join();
    return rc_;
}

}  // namespace ytesting

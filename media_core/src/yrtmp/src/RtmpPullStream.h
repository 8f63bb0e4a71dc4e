// Plays one remote stream over RTMP: reads FLV tags with the RTMP client,
// demuxes AAC and AVC and feeds the shared decoding and playout machinery.
#pragma once

#include "PullStreamCore.h"
#include "srs_kernel_codec.h"
#include "srs_librtmp.h"

namespace yrtmp {

class RtmpPullStream : public PullStreamCore {
public:
    using MediaPkt = PullStreamCore::MediaPkt;
    RtmpPullStream(std::string streamId, std::string url);
    ~RtmpPullStream() override;

    // Network time-out (default 5000 ms), for tests.
    void setTimeout(int ms) { timeoutMs_ = ms; }

    // Tag handling, also used by tests with tags built in memory.
    void handleAudioTag(char* data, int size, uint32_t timestamp);
    void handleVideoTag(char* data, int size, uint32_t timestamp);

protected:
    void netBody() override;
    void onStopping() override { firstMedia_ = false; }

private:
    std::unique_ptr<SrsAvcAacCodec> codec_;
    std::atomic<bool> firstMedia_{false};
    int timeoutMs_ = 5000;
};

}  // namespace yrtmp

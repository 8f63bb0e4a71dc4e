// Plays one remote stream delivered as FLV over HTTP(S): one libcurl transfer
// whose bytes go straight into the FLV demuxer, whose callbacks queue media.
#pragma once

#include "PullStreamCore.h"
#include "flv_demuxer.h"

namespace yrtmp {

class HttpFlvPullStream : public PullStreamCore, public IFlVDemuxCallback {
public:
    using MediaPkt = PullStreamCore::MediaPkt;
    HttpFlvPullStream(std::string streamId, std::string url);
    ~HttpFlvPullStream() override;

    // Connect and receive time-out (default 5000 ms), for tests.
    void setTimeout(int ms) { timeoutMs_ = ms; }

    void onMetaData(int32_t, int32_t, int32_t, int32_t, int32_t) override { gotTag_ = true; }
    void onVideoNalu(const uint8_t* data, int32_t size, uint32_t timestamp) override;
    void onAudioFrame(const uint8_t* data, int32_t size, uint32_t timestamp) override;
    int onSequenceHeader(const uint8_t* sps, int32_t spsSize, const uint8_t* pps, int32_t ppsSize) override;

    static size_t writeCallback(char* data, size_t size, size_t count, void* stream);
    static int progressCallback(void* stream, int64_t, int64_t, int64_t, int64_t);

protected:
    void netBody() override;

private:
    // Room for the largest SPS and PPS records the demuxer hands out.
    static constexpr int kParamSetCapacity = 2 * (4 + 1024);

    flv_demuxer* demuxer_ = nullptr;
    void* curl_ = nullptr;
    std::atomic<bool> awaitingResult_{true};
    bool gotTag_ = false;
    long httpStatus_ = 0;
    uint8_t paramSets_[kParamSetCapacity] = {0};
    int32_t paramSetsLength_ = 0;
    uint32_t lastDataLog_ = 0;
    int timeoutMs_ = 5000;
};

}  // namespace yrtmp

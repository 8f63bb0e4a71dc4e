/*
 * Runs one blocking libcurl transfer on the stream's network thread and turns its bytes into
 * queued media. writeCallback feeds each block to the demuxer, whose callbacks put packets into
 * the queues of the base class. The first tag of a 2xx answer reports success; awaitingResult_
 * keeps a subscription to at most one result, and a transfer that ends by itself after that counts
 * as a disconnect. Stop ends the transfer through progressCallback, which sees running_ turn
 * false.
 */
#include "HttpFlvPullStream.h"

#include <curl/curl.h>

#include <type_traits>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "AppData.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace yrtmp {
namespace {
// libcurl's global set-up and tear-down are not thread-safe.
std::mutex& curlGlobalMu() {
    static auto* m = new std::mutex();
    return *m;
}
}  // namespace

HttpFlvPullStream::HttpFlvPullStream(std::string streamId, std::string url)
    : PullStreamCore(std::move(streamId), std::move(url)) {
    httpFlvLogs_ = true;
}

HttpFlvPullStream::~HttpFlvPullStream() {
    // The network thread runs netBody and the demuxer callbacks of this class, so it must be
    // joined while this part of the object still exists. The base destructor calls Stop again,
    // which then returns at once.
    Stop();
    RTC_LOG(LS_INFO) << "destroy HttpFlvPullStream";
}

void HttpFlvPullStream::onVideoNalu(const uint8_t* data, int32_t size, uint32_t timestamp) {
    gotTag_ = true;
    if (!data || size < 5) return;
    int t = data[4] & 0x1F;
    std::lock_guard<std::mutex> l(videoMu_);
    // The unit type sits in byte 4, behind a four-byte prefix. SEI units (6) never enter the video
    // queue: those with payload type 5 go to parseSideInfo without the prefix, the others are
    // dropped.
    if (t == 6) {
        if (size >= 6 && data[5] == 5) parseSideInfo(data + 4, size_t(size) - 4, timestamp);
        return;
    }
    std::shared_ptr<MediaPkt> pkt;
    if (t == 5) {
        // The stored SPS and PPS go in front of every key frame, so the decoder can start, or
        // resume after a queue trim, at any of them. They are not counted in videoBytes_.
        std::vector<uint8_t> b(paramSets_, paramSets_ + paramSetsLength_);
        b.insert(b.end(), data, data + size);
        pkt = MediaPkt::make(b.data(), static_cast<int32_t>(b.size()), timestamp, true);
    } else {
        pkt = MediaPkt::make(data, size, timestamp, false);
    }
    videoBytes_ += size;
    pushVideoLocked(std::move(pkt));
    ++receivedVideoFrames_;
}

void HttpFlvPullStream::onAudioFrame(const uint8_t* data, int32_t size, uint32_t timestamp) {
    gotTag_ = true;
    if (!data || size <= 0) return;
    audioBytes_ += size;
    pushAudio(MediaPkt::make(data, size, timestamp, false));
}

int HttpFlvPullStream::onSequenceHeader(const uint8_t* sps, int32_t spsSize, const uint8_t* pps, int32_t ppsSize) {
    gotTag_ = true;
    // Sets that do not fit are ignored and the earlier ones stay in use.
    if (!sps || !pps || spsSize < 0 || ppsSize < 0 || spsSize + ppsSize > kParamSetCapacity) return paramSetsLength_;
    std::lock_guard<std::mutex> l(videoMu_);
    std::memcpy(paramSets_, sps, size_t(spsSize));
    std::memcpy(paramSets_ + spsSize, pps, size_t(ppsSize));
    paramSetsLength_ = spsSize + ppsSize;
    return paramSetsLength_;
}

size_t HttpFlvPullStream::writeCallback(char* data, size_t size, size_t count, void* stream) {
    auto* s = static_cast<HttpFlvPullStream*>(stream);
    size_t n = size * count;
    if (!s) return n;
    if (s->httpStatus_ == 0) {
        // Asked once, when the first body bytes arrive. Returning 0 instead of n makes libcurl
        // abort the transfer, so netBody reports a failed connect.
        curl_easy_getinfo(static_cast<CURL*>(s->curl_), CURLINFO_RESPONSE_CODE, &s->httpStatus_);
        if (s->httpStatus_ < 200 || s->httpStatus_ > 299) return 0;  // an error page is not a stream
    }
    uint32_t now = rtc::Time32();
    // The unsigned difference stays right when the 32-bit millisecond clock wraps.
    if (now - s->lastDataLog_ > 1000) {
        RTC_LOG(LS_INFO) << "OnDataRecv " << size << "/" << count;
        s->lastDataLog_ = now;
    }
    if (s->demuxer_) {
        flv_demuxer_push(s->demuxer_, reinterpret_cast<const uint8_t*>(data), n);
        flv_demuxer_parse(s->demuxer_);
    }
    // success once a 2xx answer has delivered its first complete FLV tag
    if (s->gotTag_ && s->awaitingResult_.exchange(false)) AppData::onSubscribeResult(0, "success", s->m_streamId);
    return n;
}

int HttpFlvPullStream::progressCallback(void* stream, int64_t, int64_t, int64_t, int64_t) {
    auto* s = static_cast<HttpFlvPullStream*>(stream);
    if (!s) return 0;
    // A non-zero return makes libcurl abort, which is what lets Stop join a thread blocked in
    // curl_easy_perform.
    return s->running_ ? 0 : -1;
}

void HttpFlvPullStream::netBody() {
    demuxer_ = flv_demuxer_create(this);
    // Set afresh on each run, since a stopped stream can be subscribed again.
    awaitingResult_ = true;
    gotTag_ = false;
    httpStatus_ = 0;
    startWorkers();
    {
        std::lock_guard<std::mutex> l(curlGlobalMu());
        curl_global_init(CURL_GLOBAL_ALL);
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        std::lock_guard<std::mutex> l(curlGlobalMu());
        curl_global_cleanup();
        flv_demuxer_free(demuxer_);
        demuxer_ = nullptr;
        return;
    }
    curl_ = curl;
    // Rounded up to whole seconds, at least 1: 5000 ms gives 5, 1500 ms gives 2.
    long seconds = std::max(1, (timeoutMs_ + 999) / 1000);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // libcurl calls the progress callback only while this option is off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpFlvPullStream::progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpFlvPullStream::writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs_));
    // No limit on the whole transfer, as a live stream has no set length.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
    // a server that stops sending ends the transfer after the receive time-out
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_perform(curl);
    // A flag still set means no tag ever arrived: that is a failed connect, unless Stop ended the
    // run, which is only logged.
    if (awaitingResult_.exchange(false)) {
        if (running_) AppData::onSubscribeResult(-1, "http-flv connect failed", m_streamId);
        else RTC_LOG(LS_ERROR) << "pull rtmp stream close,streamId:" << m_streamId;
    } else if (running_) {
        RTC_LOG(LS_ERROR) << "pull rtmp stream connection has disconnect,streamId:" << m_streamId;
        AppData::onStreamDisconnect(-1, "rtmp stream connection has disconnect", m_streamId);
    } else {
        RTC_LOG(LS_ERROR) << "pull rtmp stream close,streamId:" << m_streamId;
    }
    curl_easy_cleanup(curl);
    curl_ = nullptr;
    {
        std::lock_guard<std::mutex> l(curlGlobalMu());
        curl_global_cleanup();
    }
    // Freed only after the transfer has returned, because writeCallback pushes into the demuxer.
    flv_demuxer_free(demuxer_);
    demuxer_ = nullptr;
    RTC_LOG(LS_INFO) << "netThread done";
}

}  // namespace yrtmp

// curl_easy_setopt takes the callback as a variadic argument, so a differing parameter type could
// pass unnoticed there.
static_assert(std::is_same<curl_off_t, int64_t>::value, "the progress callback takes curl_off_t");

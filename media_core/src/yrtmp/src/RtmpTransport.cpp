/*
 * Runs one RTMP publishing connection on a thread of its own. connect starts threadLoop, which
 * connects, reports the result through the event object, sends the metadata and then drains a
 * queue that writeAudio and writeVideo fill from other threads. mu_ guards the queue, the event
 * pointer and lastKeyTs_, while running_ asks the thread to stop and threadEnded_ turns writers
 * away once it has finished. disconnect joins the thread before it touches the connection handle,
 * which until then belongs to that thread.
 */
#include "RtmpTransport.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform_os/text.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtmp_globals.h"

namespace {

// AMF0 string: an optional type marker, a 16-bit big-endian length, then the bytes. Property names
// inside an object go without the marker, values need it. The length field limits s to 65535
// bytes.
void amfString(std::vector<uint8_t>& b, const std::string& s, bool marker) {
    if (marker) b.push_back(0x02);
    b.push_back(static_cast<uint8_t>(s.size() >> 8));
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// Writes one object property: the bare name, the number marker 0x00 and the IEEE double with its
// highest byte first. For 7.0 the eight bytes are 40 1C followed by six zeros.
void amfNumber(std::vector<uint8_t>& b, const std::string& key, double v) {
    amfString(b, key, false);
    b.push_back(0x00);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Gives the first IPv4 address of a host, the host itself when it is already an IPv4 literal, or
// an empty string when the lookup fails. The lookup can block, and the result is used for a log
// line, not for connecting.
std::string resolve(const std::string& host) {
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) return host;
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return {};
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof(buf));
    freeaddrinfo(res);
    return buf;
}

}  // namespace

RtmpTransport::RtmpTransport(const std::string& url, int width, int height, int frameRate, int videoBitrate,
                             int sampleRate, int channels, int audioBitrate)
    : url_(url) {
    auto& b = metadata_;
    amfString(b, "@setDataFrame", true);
    amfString(b, "onMetaData", true);
    // Opens an AMF0 object; the properties that follow belong to it until the end mark 00 00 09,
    // an empty name plus the object-end marker. New properties must go between the two.
    b.push_back(0x03);
    amfString(b, "copyright", false);
    amfString(b, "yalo", true);
    amfNumber(b, "width", width);
    amfNumber(b, "height", height);
    amfNumber(b, "framerate", frameRate);
    amfNumber(b, "videodatarate", videoBitrate);
    amfNumber(b, "videocodecid", 7.0);
    amfNumber(b, "audiodatarate", audioBitrate);
    amfNumber(b, "audiosamplerate", sampleRate);
    amfNumber(b, "audiosamplesize", 2.0 * channels);
    amfNumber(b, "stereo", channels != 1 ? 1.0 : 0.0);
    amfNumber(b, "audiocodecid", 10.0);
    b.insert(b.end(), {0x00, 0x00, 0x09});
}

// A std::thread destroyed while joinable ends the process, so a thread still held here is joined
// through disconnect first.
RtmpTransport::~RtmpTransport() {
    if (netThread_) disconnect();
}

void RtmpTransport::setTiming(int ioTimeoutMs, int retryPauseMs) {
    ioTimeoutMs_ = ioTimeoutMs;
    retryPauseMs_ = retryPauseMs;
}

// True means that the network thread was started, not that the server was reached; that result
// comes through the event. The event object must outlive the thread. Call disconnect before
// connecting again, since assigning over a joinable std::thread terminates the process.
bool RtmpTransport::connect(yrtmp::IRtmpTransportEvent* event) {
    RTC_LOG(LS_INFO) << "RtmpTransport::connect";
    if (!event) {
        RTC_LOG(LS_INFO) << "RtmpTransport::connect pEvent is null";
        return false;
    }
    RTC_LOG(LS_INFO) << "RtmpTransport::m_pEvent";
    {
        std::lock_guard<std::mutex> l(mu_);
        event_ = event;
    }
    RTC_LOG(LS_INFO) << "RtmpTransport::netThread ";
    // Both flags are set before the thread exists, because threadLoop ends at once when running_
    // is false. From here on writers may queue packets, even while the connection is still being
    // made.
    running_ = true;
    threadEnded_ = false;
    netThread_ = std::make_unique<std::thread>([this] { threadLoop(); });
    RTC_LOG(LS_INFO) << "RtmpTransport::connect end";
    return true;
}

// Waits in 5 ms slices so that a stop cuts a long pause short. False means a stop was requested.
bool RtmpTransport::sleepWhileRunning(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (running_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return running_;
}

// Tries to connect and publish until it succeeds, the tries are used up or a stop is requested.
// threadLoop reports both kinds of false as a connect failure.
bool RtmpTransport::connectRtmp() {
    while (true) {
        size_t slash = url_.size() > 7 ? url_.find('/', 7) : std::string::npos;
        if (slash != std::string::npos) {
            std::string host = url_.substr(7, slash - 7);
            RTC_LOG(LS_INFO) << "connect to cdn:" << host;
            size_t colon = host.find(':');
            if (colon != std::string::npos) host.resize(colon);
            if (!host.empty())
                RTC_LOG(LS_INFO) << "[dns] url:[" << platform_os::maskStreamUrl(url_) << "],host:[" << host << "],ip:["
                                 << resolve(host) << "]";
        }
        // The handle of a failed try or a broken connection is dropped here, so each try starts on
        // a fresh one.
        if (rtmp_) {
            srs_rtmp_destroy(rtmp_);
            rtmp_ = nullptr;
        }
        rtmp_ = srs_rtmp_create(url_.c_str());
        RTC_LOG(LS_INFO) << "connectRtmp tryCount [" << retry_ << "]";
        // Six tries run with n from 0 to 5; the seventh pass gives up and resets the count. After
        // a failed send threadLoop has already raised retry_ from 0 to 1, so that reconnect gets
        // five tries, 1 to 5.
        int n = retry_++;
        if (n > 5) {
            retry_ = 0;
            return false;
        }
        bool ok = false;
        // A loop that runs once: break means this try failed and leads to the pause and the next
        // try, while return ends the whole attempt.
        do {
            if (!rtmp_) {
                RTC_LOG(LS_INFO) << "create srs librtmp fail";
                break;
            }
            if (srs_rtmp_set_timeout(rtmp_, ioTimeoutMs_, ioTimeoutMs_) != 0) {
                RTC_LOG(LS_INFO) << "set rtmp timeout fail";
                break;
            }
            // The stop flag is looked at between the blocking steps, so the join in disconnect
            // waits for the current step and not for the rest of the sequence.
            if (!running_) return false;
            if (srs_rtmp_handshake(rtmp_) != 0) {
                RTC_LOG(LS_INFO) << "SRS: simple handshake fail.";
                break;
            }
            if (!running_) return false;
            if (srs_rtmp_connect_app(rtmp_) != 0) {
                RTC_LOG(LS_INFO) << "SRS: connect vhost/app fail.";
                break;
            }
            if (!running_) return false;
            if (srs_rtmp_publish_stream(rtmp_) != 0) {
                RTC_LOG(LS_INFO) << "SRS: publish stream fail.";
                break;
            }
            // The server's reply to publish, waited for within the time-out.
            int64_t deadline = rtc::TimeMillis() + ioTimeoutMs_;
            while (running_ && rtc::TimeMillis() < deadline) {
                char type = 0;
                uint32_t ts = 0;
                char* data = nullptr;
                int size = 0;
                int r = srs_rtmp_read_packet(rtmp_, &type, &ts, &data, &size);
                // The library hands over a buffer per packet that the caller must free. data
                // starts as null, so freeing is also correct when the read gave nothing.
                std::free(data);
                if (r != 0) break;
                if (type == SRS_RTMP_TYPE_COMMAND) {
                    ok = true;
                    break;
                }
            }
            if (!ok) RTC_LOG(LS_INFO) << "SRS: no reply to publish.";
        } while (false);
        if (ok) return true;
        if (!sleepWhileRunning(retryPauseMs_)) return false;
    }
}

int RtmpTransport::sendVideo(Packet& p) {
    // Bytes 0 to 3 are the start code added by writeVideo; byte 4 is then the NAL type (6, SEI)
    // and byte 5 the payload type (5, unregistered user data).
    bool seiLed = p.data.size() > 6 && p.data[4] == 0x06 && p.data[5] == 0x05;
    if (seiLed) {
        // One length-prefixed NAL unit in its own tag: the SEI data carries no
        // emulation prevention, so it must not go through a start-code scan.
        size_t n = p.data.size() - 4;
        // The library takes over the tag and frees it, hence malloc and no free here, even when
        // the write fails.
        auto* tag = static_cast<char*>(std::malloc(n + 9));
        if (!tag) return -1;
        // FLV video header: inter frame with AVC, NAL unit data, a composition time of zero, then
        // the unit length in four big-endian bytes. A 300-byte unit gives 00 00 01 2C.
        const uint8_t head[9] = {0x27, 0x01, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        std::memcpy(tag, head, 9);
        std::memcpy(tag + 9, p.data.data() + 4, n);
        return srs_rtmp_write_packet(rtmp_, SRS_RTMP_TYPE_VIDEO, p.timestamp, tag, static_cast<int>(n + 9));
    }
    // The same time is passed for decoding and presentation, so the pictures must arrive in
    // display order.
    return srs_h264_write_raw_frames(rtmp_, reinterpret_cast<char*>(p.data.data()), static_cast<int>(p.data.size()),
                                     p.timestamp, p.timestamp);
}

// Each pass of the outer loop is one connection: connect, send the metadata, drain the queue, then
// decide between reconnecting and ending. Event methods are called with mu_ held, so a handler
// must not call writeAudio or writeVideo, which would deadlock, nor disconnect, which would join
// its own thread.
void RtmpTransport::threadLoop() {
    while (true) {
        if (!connectRtmp()) {
            std::lock_guard<std::mutex> l(mu_);
            if (event_) event_->onRtmpConnectFail(0, url_);
            threadEnded_ = true;
            return;
        }
        {
            std::lock_guard<std::mutex> l(mu_);
            if (event_) {
                retry_ = 0;
                event_->onRtmpConnected(0, url_);
            }
        }
        audioLogCount_ = videoLogCount_ = 0;
        {
            std::lock_guard<std::mutex> l(mu_);
            // Starts the new connection at the newest key frame, since older pictures would lack
            // their reference. With lastKeyTs_ at 4000, queued times 3900 and 3960 go and 4000
            // stays; audio is dropped by the same rule.
            while (!queue_.empty() && queue_.front()->timestamp < lastKeyTs_) {
                RTC_LOG(LS_INFO) << "drop frames";
                queue_.pop_front();
            }
        }
        RTC_LOG(LS_INFO) << "srs_rtmp_write_packet metadata";
        auto* meta = static_cast<char*>(std::malloc(metadata_.size()));
        if (meta) {
            std::memcpy(meta, metadata_.data(), metadata_.size());
            // The library frees meta, which is why a copy is sent and metadata_ stays for the next
            // reconnect. A failure is logged and the stream goes on without it.
            int r = srs_rtmp_write_packet(rtmp_, SRS_RTMP_TYPE_SCRIPT, 0, meta, static_cast<int>(metadata_.size()));
            if (r != 0) RTC_LOG(LS_ERROR) << "send metadata failed. ret=" << r;
        }
        int lastError = -1;
        enum { Normal, Stalled, WriteFailure } outcome = Normal;
        while (running_) {
            std::unique_ptr<Packet> p;
            uint32_t span = 0;
            size_t q;
            {
                std::lock_guard<std::mutex> l(mu_);
                q = queue_.size();
                if (q >= 1) {
                    span = queue_.back()->timestamp - queue_.front()->timestamp;
                    p = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            // Both limits must be passed: 12 seconds in 150 packets carries on, in 250 it counts
            // as stalled. The count also matters because span is unsigned: if the last packet is
            // 10 ms older than the first, span wraps to 4294967286.
            if (span > 10000 && q > 200) {
                RTC_LOG(LS_INFO) << "bad network , packet_duration = " << span << " , rtmp_queue_size = " << q;
                outcome = Stalled;
                break;
            }
            if (!p) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (!running_) {  // a requested stop, not a network failure
                outcome = Normal;
                break;
            }
            bool failed = false;
            if (p->kind == 1) {
                bool seiLed = p->data.size() > 6 && p->data[4] == 0x06 && p->data[5] == 0x05;
                if (videoLogCount_ % 100 == 0) {
                    std::lock_guard<std::mutex> l(mu_);
                    RTC_LOG(LS_INFO) << "srs_rtmp_write_packet write video , video queue size : " << queue_.size()
                                     << " , packet_duration " << span;
                }
                ++videoLogCount_;
                int r = sendVideo(*p);
                if (r != 0) {
                    lastError = r;
                    // Pictures that come before the parameter sets and repeated parameter sets
                    // make the library return an error although the connection is intact, so these
                    // codes do not lead to a reconnect.
                    if (srs_h264_is_dvbsp_error(r)) {
                        RTC_LOG(LS_INFO) << "ignore drop video error, code=" << r;
                    } else if (!srs_h264_is_duplicated_sps_error(r) && !srs_h264_is_duplicated_pps_error(r)) {
                        RTC_LOG(LS_INFO) << "send h264 raw data failed. ret=" << r;
                        failed = true;
                    }
                } else {
                    // An SEI unit adds to the byte count but is no picture, so it stays out of the
                    // frame count.
                    if (!seiLed) ++sentVideoFrames_;
                    sentVideoBytes_ += static_cast<int32_t>(p->data.size());
                }
            } else {
                if (audioLogCount_ % 100 == 0) {
                    RTC_LOG(LS_INFO) << "srs_rtmp_write_packet write audio";
                    audioLogCount_ = 0;
                }
                ++audioLogCount_;
                // 10 is AAC in the FLV audio header. For AAC the rate, size and channel fields
                // hold fixed values, and players take the real format from the AAC configuration.
                int r = srs_audio_write_raw_frame(rtmp_, 10, 3, 1, 1, reinterpret_cast<char*>(p->data.data()),
                                                  static_cast<int>(p->data.size()), p->timestamp);
                if (r != 0) {
                    RTC_LOG(LS_INFO) << "send audio raw data failed. ret = " << r;
                    lastError = r;
                    failed = true;
                } else {
                    sentAudioBytes_ += static_cast<int32_t>(p->data.size());
                }
            }
            if (failed) {
                outcome = WriteFailure;
                break;
            }
        }
        // A stall is reported with code 0 and ends the thread without a reconnect.
        if (outcome == Stalled) {
            RTC_LOG(LS_INFO) << "srs threadLoop run end bDisconnect";
            std::lock_guard<std::mutex> l(mu_);
            if (event_) {
                RTC_LOG(LS_INFO) << "srs threadLoop run end m_pEvent is not null";
                event_->onRtmpDisConnected(0, 0, url_);
            } else {
                RTC_LOG(LS_INFO) << "srs threadLoop run end m_pEvent is null";
            }
            break;
        }
        if (outcome == WriteFailure) {
            std::unique_lock<std::mutex> l(mu_);
            if (event_) {
                RTC_LOG(LS_INFO) << "srs threadLoop run end exception!";
                int n = retry_++;
                auto cfg = yrtmp::stack::config();
                // In RTC_RTMP mode the first failed send is reported as a disconnect; otherwise
                // the loop pauses and connects again.
                if (n > 5 || (cfg && cfg->roomMode == yrtmp::RTC_RTMP)) {
                    event_->onRtmpDisConnected(0, lastError, url_);
                    break;
                }
                l.unlock();
                // The pause between attempts; writers are not held up by it.
                if (!sleepWhileRunning(retryPauseMs_)) break;
                RTC_LOG(LS_INFO) << "srs threadLoop retry";
                continue;
            }
        }
        RTC_LOG(LS_INFO) << "srs threadLoop run end normal";
        break;
    }
    // The handle is closed here but destroyed in disconnect, after the join.
    std::lock_guard<std::mutex> l(mu_);
    queue_.clear();
    if (rtmp_) srs_rtmp_disconnect_server(rtmp_);
    RTC_LOG(LS_INFO) << "srs threadLoop end";
    threadEnded_ = true;
}

// Order matters: clear running_, join, and then use rtmp_ without a lock, as no other thread is
// left to touch it. Events can still arrive until the join returns. The metadata is cleared too
// and is built only in the constructor, so a new connection needs a new object.
void RtmpTransport::disconnect() {
    RTC_LOG(LS_INFO) << "RtmpTransport::disconnect";
    running_ = false;
    if (netThread_) {
        RTC_LOG(LS_INFO) << "RtmpTransport::netThread jion";
        if (netThread_->joinable()) {
            RTC_LOG(LS_INFO) << "RtmpTransport::netThread joinable";
            netThread_->join();
        }
        netThread_.reset();
    }
    if (rtmp_) {
        RTC_LOG(LS_INFO) << "RtmpTransport::netThread srs_rtmp_disconnect_server";
        srs_rtmp_disconnect_server(rtmp_);
        srs_rtmp_destroy(rtmp_);
        rtmp_ = nullptr;
    }
    RTC_LOG(LS_INFO) << "RtmpTransport::netThread clean queue";
    {
        std::lock_guard<std::mutex> l(mu_);
        event_ = nullptr;
        queue_.clear();
    }
    metadata_.clear();
}

// Copies the data, so the caller may reuse its buffer at once. Input is dropped silently before
// connect, after a stop and once the thread has ended.
void RtmpTransport::writeAudio(const uint8_t* data, int length, int, uint32_t timestamp) {
    if (!running_ || threadEnded_ || !data || length <= 0) return;
    auto p = std::make_unique<Packet>();
    p->kind = 2;
    p->data.assign(data, data + length);
    p->timestamp = timestamp;
    p->key = false;
    std::lock_guard<std::mutex> l(mu_);
    queue_.push_back(std::move(p));
}

void RtmpTransport::writeVideo(const uint8_t* data, int length, int, bool key, uint32_t timestamp) {
    if (!running_ || threadEnded_ || !data || length <= 0) return;
    auto p = std::make_unique<Packet>();
    p->kind = 1;
    p->data.reserve(size_t(length) + 4);
    // The caller passes the unit without a start code. sendVideo relies on these four bytes, so a
    // 10-byte unit is queued, and counted when sent, as 14.
    p->data.insert(p->data.end(), {0, 0, 0, 1});
    p->data.insert(p->data.end(), data, data + length);
    p->timestamp = timestamp;
    p->key = key;
    std::lock_guard<std::mutex> l(mu_);
    // Updated under the same lock as the queue, because threadLoop compares the two when it drops
    // old packets.
    if (key) lastKeyTs_ = timestamp;
    queue_.push_back(std::move(p));
}

// Reading and resetting is one atomic step, so each sent frame or byte is reported once, as the
// amount since the previous call.
int RtmpTransport::takeSentVideoFrames() { return sentVideoFrames_.exchange(0); }
int RtmpTransport::takeSentVideoBytes() { return sentVideoBytes_.exchange(0); }
int RtmpTransport::takeSentAudioBytes() { return sentAudioBytes_.exchange(0); }

/*
 * Sends one local stream: publish trades SDP with the server and starts the transport, and
 * onConnected then starts the capture, encode and statistics threads. The capture thread queues
 * raw audio and pictures for the two encode loops. Encoded media comes in separately through
 * EncodedDataSink, which forwards it to the registered stream, where it is cut into RTP packets,
 * stored in a history and sent. RTCP from the far side arrives in onData and drives resends, the
 * bitrate controller and the loss and round-trip figures. unpublish first shuts the entry for
 * encoded media, then joins the media threads and closes the transport; sendMutex_ guards the
 * transport pointer but must not be held while closing.
 */
#include "YaloRtcPushStream.h"

#include <math.h>
#include <string.h>

#include <chrono>
#include <utility>

#include "VideoFrameImpl.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "common/LibraryState.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "common/SdpUtils.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "modules/rtp_rtcp/source/rtcp_packet/psfb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtpfb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "media_shared/rtc/ori/RtcpFeedback.h"
#include "media_shared/rtc/ori/SendHistory.h"
#include "media_shared/rtc/ori/WorkerQueue.h"
#include "media_shared/rtc/ori/PushMediaStats.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/ntp_time.h"
#include "transport/IceConnection.h"

namespace yrtc {
namespace standalone {

namespace {

// Both ends must agree on this id; the pull stream registers the audio level under 1 as well.
const uint8_t kAudioLevelExtensionId = 1;
// Thins two capture warnings out to one in 40.
std::atomic<int32_t> longVideoQueueCount{0};
// These counters belong to the process and not to a stream, so several capture threads may raise
// them at once; hence atomic.
std::atomic<int32_t> videoLagCount{0};

// 10 ms of audio for the configuration; at least one sample.
size_t audioSamplesPer10Ms(const RoomConfig& config) {
    // A missing rate or channel count falls back to 48000 Hz and mono. 48000 Hz stereo gives 960
    // samples, 44100 Hz mono 441, and a rate of 50 would give 0, which is raised to 1.
    const int64_t rate = config.audioSampleRate > 0 ? config.audioSampleRate : 48000;
    const int64_t channels = config.audioChannels > 0 ? config.audioChannels : 1;
    const int64_t n = rate * channels / 100;
    return n > 0 ? static_cast<size_t>(n) : 1;
}

}  // namespace

// ---- audio level -------------------------------------------------------------

void AudioLevelMeter::analyze(const int16_t* samples, size_t count) {
    if (count == 0) return;
    // A block of a new length starts the sums afresh, so one mean does not mix blocks of different
    // sizes.
    if (count != lastCount_) {
        sumSquares_ = 0.0f;
        sampleCount_ = 0;
        maxSquare_ = 0.0f;
        lastCount_ = count;
    }
    float sum = 0.0f;
    for (size_t i = 0; i < count; ++i) sum += static_cast<float>(samples[i]) * static_cast<float>(samples[i]);
    sumSquares_ += sum;
    sampleCount_ += count;
    if (sum > maxSquare_) maxSquare_ = sum;
}

// Gives the level as decibels below full scale, 0 for the loudest and 127 for silence, as the RTP
// audio level extension wants it. It clears the sums, so each call covers only the blocks since
// the last one; with no samples the answer is 127.
int AudioLevelMeter::average() {
    const float kMaxSquared = 32768.0f * 32768.0f;
    int level = 127;
    if (sampleCount_ > 0) {
        const float mean = sumSquares_ / static_cast<float>(sampleCount_);
        // At or below -127 dB the level stays 127 and no logarithm is taken, which also keeps a
        // mean of zero away from log10f.
        if (mean > kMaxSquared * powf(10.0f, -12.7f)) {
            // Adding 0.5 before the cut to int rounds to the nearest decibel. A mean of one
            // hundredth of full scale has a logarithm of -2, so 0.5 + 20 gives 20.
            level = static_cast<int>(0.5f - 10.0f * log10f(mean / kMaxSquared));
            if (level < 0) level = 0;
            if (level > 127) level = 127;
        }
    }
    sumSquares_ = 0.0f;
    sampleCount_ = 0;
    maxSquare_ = 0.0f;
    return level;
}

// ---- encoded-data sink -------------------------------------------------------

EncodedDataSink& EncodedDataSink::instance() {
    // Made on first use and not destroyed, so an encoder callback that comes while the process is
    // ending still finds an object.
    static EncodedDataSink* sink = new EncodedDataSink();
    return *sink;
}

void EncodedDataSink::onVideoEncodedData(const uint8_t* data, int32_t length, int32_t nalCount,
                                         const int32_t* nalOffsets, uint32_t timestampMs) {
    // The shared lock lets audio and video calls run side by side, while setStream and clearStream
    // wait for calls in progress. Code reached from here must therefore not call either of those
    // two, as it would wait for itself.
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (stream_) stream_->onVideoEncodedData(data, length, nalCount, nalOffsets, timestampMs);
}

void EncodedDataSink::onAudioEncodedData(const uint8_t* data, int32_t length, uint32_t timestampMs) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (stream_) stream_->onAudioEncodedData(data, length, timestampMs);
}

void EncodedDataSink::setStream(YaloRtcPushStream* stream) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // One stream is registered at a time; a later one replaces the earlier.
    stream_ = stream;
}

void EncodedDataSink::clearStream(YaloRtcPushStream* stream) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // Compared first, so that an old stream on its way out does not unregister a newer one that
    // has taken its place.
    if (stream_ == stream) stream_ = nullptr;
}

std::unique_ptr<PushStreamBase> makePushStream() {
    return std::unique_ptr<PushStreamBase>(new YaloRtcPushStream());
}

// ---- lifecycle ---------------------------------------------------------------

YaloRtcPushStream::YaloRtcPushStream(webrtc::Clock* clock)
    : clock_(clock ? clock : webrtc::Clock::GetRealTimeClock()),
      config_(roomConfig()),
      uid_(yrtc::uid),
      bitrateController_(clock_, this),
      audioSemaphore_(1),
      videoSemaphore_(1) {
    // From here on config_ is not null, which the other methods rely on when they use it
    // unchecked.
    if (!config_) config_ = std::make_shared<RoomConfig>();
    streamName_ = AppData::liteMode ? uid_ : yrtc::gid + "_" + uid_;
    // Last step of the constructor: encoded data may arrive from another thread as soon as this
    // returns, even before publish.
    EncodedDataSink::instance().setStream(this);
}

YaloRtcPushStream::~YaloRtcPushStream() {
    RTC_LOG(LS_INFO) << "destruct push stream";
    // Comes first because it waits for a call in progress; afterwards no encoder thread is inside
    // this object.
    EncodedDataSink::instance().clearStream(this);
    // Normally unpublish has run; whatever is left stops here.
    {
        std::lock_guard<std::mutex> lock(lifecycleMutex_);
        // Set under the mutex that onConnected holds while it starts threads, so a late connected
        // event cannot start one after the joins below.
        stopping_ = true;
    }
    captureRunning_ = false;
    videoRunning_ = false;
    audioRunning_ = false;
    statsRunning_ = false;
    // The encode loops may sleep on their semaphores. The flags are cleared before the signals, or
    // a woken loop would go round again and wait.
    videoSemaphore_.signal();
    audioSemaphore_.signal();
    wakeCond_.notify_all();
    for (std::thread* t : {&captureThread_, &videoEncodeThread_, &audioEncodeThread_, &statsThread_})
        if (t->joinable()) t->join();
    std::unique_ptr<IceConnection> transport;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        // Moved out under the lock and closed after it is released, for the same reason as in
        // unpublish: closing may wait for a thread that wants sendMutex_.
        transport = std::move(transport_);
    }
    if (transport) transport->close();
}

int64_t YaloRtcPushStream::nowMs() const { return clock_->TimeInMilliseconds(); }

// Clears frame counters only; byte, packet, loss and round-trip figures stay as they are.
bool YaloRtcPushStream::resetCounters() {
    capturedVideoFrames_ = 0;
    videoFramesSent_ = 0;
    videoFramesThisSecond_ = 0;
    capturedAudioFrames_ = 0;
    audioFramesSent_ = 0;
    return true;
}

void YaloRtcPushStream::setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs) {
    std::lock_guard<std::mutex> lock(statsMutex_);
    // statisticsLoop reads this pointer afresh for each report, but its thread starts only if an
    // observer is already there when the transport connects. The observer is not owned.
    statsObserver_ = observer;
    // The report divides by whole seconds: an interval under 1 s is raised.
    if (intervalMs > 0) statsIntervalMs_ = intervalMs < 1000 ? 1000 : intervalMs;
}

void YaloRtcPushStream::reportPublish(int code, const std::string& message) {
    AppData::onPublishResult(code, message);
}

// True means that signalling is done and connecting was attempted; the host learns the outcome
// from onConnected or onConnectFailed.
bool YaloRtcPushStream::publish() {
    // Held locally until start succeeds, so an earlier failure frees it on return and leaves
    // transport_ untouched.
    std::unique_ptr<IceConnection> transport(new IceConnection(this, true));
    try {
        serverAddress_ = HttpUtils::getRtcHost(streamName_, true);
        if (serverAddress_.empty()) {
            reportPublish(-1, "get push server addr fail");
            return false;
        }
        const std::string offer = HttpUtils::getOfferSdp(serverAddress_, streamName_, true);
        if (offer.empty()) {
            reportPublish(-1, "get offer fail");
            return false;
        }
        SdpInfo info;
        info.parse(offer);
        // The offer chooses the payload types, and the packets built later must carry these
        // numbers.
        audioPayloadType_ = info.audioPayloadType;
        videoPayloadType_ = info.videoPayloadType;
        rtxPayloadType_ = info.videoRtxPayloadType;
        if (!transport->start(info.host, info.port, info.iceUfrag, info.icePwd)) {
            reportPublish(-1, "start udp socket fail");
            return false;
        }
        // transport_ takes over ownership below, so this pointer holds only until unpublish frees
        // the transport; the two calls must not overlap.
        IceConnection* started = transport.get();
        {
            // From here on unpublish closes it.
            std::lock_guard<std::mutex> lock(sendMutex_);
            transport_ = std::move(transport);
        }
        // The parsed offer is reused as the answer: the server's credentials and address give way
        // to the local ones, and this stream's own SSRCs are written in.
        info.iceUfrag = started->getLocalUfrag();
        info.icePwd = started->getLocalPwd();
        info.host = started->localIp();
        info.port = started->localPort();
        info.audioSsrc = audioSsrc_;
        info.videoSsrc = videoSsrc_;
        info.videoRtxSsrc = rtxSsrc_;
        const std::string answer = info.fillTemplate(true);
        if (!HttpUtils::sendAnswer(serverAddress_, answer, streamName_, true)) {
            reportPublish(-1, "send answer sdp fail");
            return false;
        }
        const bool connecting = started->connect();
        RTC_LOG(LS_INFO) << "ice connect result:" << connecting;
    } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "Publish failed,response json parse error";
        reportPublish(-1, "json parse error");
        return false;
    }
    return true;
}

void YaloRtcPushStream::onConnected() {
    RTC_LOG(LS_INFO) << "ice has connected";
    {
        // Held until all threads are started, so unpublish finds either every thread object set or
        // none to come. statsMutex_ is taken inside it, an order to keep.
        std::lock_guard<std::mutex> lock(lifecycleMutex_);
        if (stopping_) return;  // unpublish has begun: nothing more starts
        // The source has to be capturing before captureLoop asks it for samples.
        if (config_->externalAudioSource) config_->externalAudioSource->startCapture(0);
        // Each flag is set before its thread starts, or the loop could see false and end at once.
        videoRunning_ = true;
        videoEncodeThread_ = std::thread(&YaloRtcPushStream::videoEncodeLoop, this);
        audioRunning_ = true;
        audioEncodeThread_ = std::thread(&YaloRtcPushStream::audioEncodeLoop, this);
        captureRunning_ = true;
        captureThread_ = std::thread(&YaloRtcPushStream::captureLoop, this);
        bitrateController_.SetBitrates(300000, 30000, 2000000);
        bool observed;
        {
            std::lock_guard<std::mutex> stats(statsMutex_);
            observed = statsObserver_ != nullptr;
        }
        if (observed) {
            statsRunning_ = true;
            statsThread_ = std::thread(&YaloRtcPushStream::statisticsLoop, this);
        }
    }
    // Reported after lifecycleMutex_ is released, so the host's callback does not run under it.
    reportPublish(0, "publish success");
}

void YaloRtcPushStream::onConnectFailed() { reportPublish(-1, "ice connect fail"); }

// Only tells the host; threads and transport stay until unpublish or the destructor.
void YaloRtcPushStream::onDisconnected() {
    RTC_LOG(LS_INFO) << "push stream ice disconnected";
    AppData::onStreamDisconnect(-10001, "ics disconnected", uid_);
}

// A thread whose loop has ended but which has not been joined still counts, so this turns false
// again only after unpublish.
bool YaloRtcPushStream::threadsRunning() const {
    return captureThread_.joinable() || videoEncodeThread_.joinable() || audioEncodeThread_.joinable() ||
           statsThread_.joinable();
}

// The steps depend on each other: entry for encoded media, capture, encoders, external source,
// transport, statistics, then the queues they all used. It joins those threads, so none of them
// may call it.
void YaloRtcPushStream::unpublish() {
    // No encoded media enters from here on (waits for a call in progress).
    EncodedDataSink::instance().clearStream(this);
    {
        // An onConnected still to come starts nothing; one that ran has
        // finished starting its threads.
        std::lock_guard<std::mutex> lock(lifecycleMutex_);
        stopping_ = true;
    }
    captureRunning_ = false;
    wakeCond_.notify_all();
    // The capture thread fills both raw queues, so it goes before the encode threads that empty
    // them.
    if (captureThread_.joinable()) captureThread_.join();
    StopWorker(videoRunning_, videoSemaphore_, videoEncodeThread_);
    StopWorker(audioRunning_, audioSemaphore_, audioEncodeThread_);
    // Only now is nobody reading from the source any more.
    if (config_->externalAudioSource) config_->externalAudioSource->stopCapture();
    IceConnection* transport;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        transport = transport_.get();
    }
    // Closing joins the receive thread, which may be sending under
    // sendMutex_: the lock is not held here.
    if (transport) transport->close();
    std::unique_ptr<IceConnection> closed;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        // Once the pointer is moved out, sendPacket finds no transport and returns -1; the object
        // itself is destroyed outside the lock.
        closed = std::move(transport_);
    }
    closed.reset();
    statsRunning_ = false;
    wakeCond_.notify_all();
    if (statsThread_.joinable()) statsThread_.join();
    if (!serverAddress_.empty()) HttpUtils::stopStream(serverAddress_, uid_, streamName_, true);
    // The queues and histories can be emptied here because the threads that filled them are gone.
    ClearUnder(historyMutex_, videoHistory_, audioHistory_);
    sideInfoQueue_.clear();
    ClearUnder(rawAudioMutex_, rawAudioQueue_);
    ClearUnder(rawVideoMutex_, rawVideoQueue_);
    captureBuffer_.reset();
    AppData::onUnPublishResult(0, "success");
}

// ---- side information ----------------------------------------------------------

bool YaloRtcPushStream::pushSideInfo(const uint8_t* data, int32_t length) {
    // Only queues the data; it leaves with the next encoded video frame, so without video it stays
    // in the queue.
    return sideInfoQueue_.push(data, length);
}

// Sends each waiting unit as video with the timestamp in lastVideoTimestampMs_, so the caller has
// to store the frame's time first.
void YaloRtcPushStream::flushSideInfo() {
    std::vector<uint8_t> unit;
    while (sideInfoQueue_.takeSei(&unit)) {
        // One NAL unit by its own offset and length: the packetizer never
        // looks for start codes inside it.
        webrtc::RTPFragmentationHeader frag;
        const int32_t offset = 0;
        buildFragmentation(&frag, static_cast<int>(unit.size()), 1, &offset);
        sendVideoFrame(unit.data(), unit.size(), frag);
    }
}

// ---- raw media threads -----------------------------------------------------------

void YaloRtcPushStream::captureLoop() {
    const int fps = normalizeCaptureFps(config_->videoFps);
    // Kept as a float so that the fraction adds up and is not lost: at 30 fps the clock goes 33.3,
    // 66.7, 100 and not 33, 66, 99.
    const float interval = 1000.0f / static_cast<float>(fps);
    RTC_LOG(LS_INFO) << "fps:" << fps << ",interval:" << interval;
    const size_t audioAsk = audioSamplesPer10Ms(*config_);
    std::vector<int16_t> audioBuffer(audioAsk);
    // Both clocks count media time in milliseconds from the first frame of their kind, and stamp
    // the queued frames.
    int32_t audioClock = 0;
    float videoClock = 0.0f;
    int64_t firstAudioMs = 0, firstVideoMs = 0;
    bool gotAudio = false, gotVideo = false;
    while (captureRunning_) {
        bool idle = true;
        const int64_t now = nowMs();
        if (ExtAudioSource* mic = config_->externalAudioSource) {
            int32_t n = mic->readPcm(audioBuffer.data(), static_cast<int32_t>(audioAsk));
            // A source that claims more samples than it was asked for is cut back, so the copy
            // below stays inside the buffer.
            if (n > static_cast<int32_t>(audioAsk)) n = static_cast<int32_t>(audioAsk);
            if (n >= 1) {
                idle = false;
                if (!gotAudio) {
                    gotAudio = true;
                    firstAudioMs = now;
                    RTC_LOG(LS_INFO) << "get first audio frame ,time:" << now;
                }
                {
                    std::lock_guard<std::mutex> lock(rawAudioMutex_);
                    rawAudioQueue_.push_back({std::vector<int16_t>(audioBuffer.begin(), audioBuffer.begin() + n),
                                              audioClock});
                }
                ++capturedAudioFrames_;
                audioSemaphore_.signal();
                // How far real time has run ahead of the stamps. With the clock at 100 and 130 ms
                // gone, the lag is 30 and the step 10; with 180 ms gone, the lag is 80 and the
                // step 50, which catches up.
                const int64_t lag = (now - firstAudioMs) - audioClock;
                if (lag <= 50) {
                    audioClock += 10;
                } else {
                    RTC_LOG(LS_INFO) << "audio ts:" << audioClock << ",t:" << (now - firstAudioMs) << ",diff:" << lag;
                    audioClock += 50;
                }
            }
        }
        ExtVideoSource* camera = config_->externalVideoSource;
        // Until a picture has been queued firstVideoMs is 0, so the source is asked on every
        // round. After that a picture is due once real time has passed its stamp: at 25 fps the
        // second has stamp 40 and is asked for from 41 ms on.
        if (camera && static_cast<int64_t>(videoClock) < now - firstVideoMs) {
            // Allocated at the first picture and reused for later ones; the three planes lie one
            // after another, each kPlaneBytes long.
            if (!captureBuffer_) captureBuffer_.reset(new uint8_t[kPlaneBytes * 3]());
            uint8_t* y = captureBuffer_.get();
            uint8_t* u = y + kPlaneBytes;
            uint8_t* v = u + kPlaneBytes;
            int width = 0, height = 0, ys = 0, us = 0, vs = 0;
            // Starts as 1, so a source that does not touch the flag counts as having delivered a
            // picture.
            uint8_t got = 1;
            camera->getFrame(&width, &height, y, &ys, u, &us, v, &vs, &got);
            bool queued = false;
            if (got) {
                // Rounded up, because an odd height still needs a chroma row for its last line: 5
                // rows of luma need 3 of chroma.
                const int chromaHeight = (height + 1) / 2;
                // The reported sizes are checked before a frame is built from them: a stride must
                // cover its row, and each plane must fit its part of the buffer. A width of 641
                // needs chroma strides of at least 321. The products use size_t, so they do not
                // overflow int.
                const bool fits = width > 0 && height > 0 && width <= kMaxPictureWidth &&
                                  height <= kMaxPictureHeight && ys >= width && us >= (width + 1) / 2 &&
                                  vs >= (width + 1) / 2 &&
                                  static_cast<size_t>(ys) * static_cast<size_t>(height) <= kPlaneBytes &&
                                  static_cast<size_t>(us) * static_cast<size_t>(chromaHeight) <= kPlaneBytes &&
                                  static_cast<size_t>(vs) * static_cast<size_t>(chromaHeight) <= kPlaneBytes;
                std::shared_ptr<yalo::VideoFrame> frame;
                if (fits) frame.reset(yalo::VideoFrameImpl::create(width, height, ys, us, vs, y, u, v));
                if (frame) {
                    if (!gotVideo) {
                        gotVideo = true;
                        firstVideoMs = now;
                        RTC_LOG(LS_INFO) << "get first video frame ,time:" << now;
                    }
                    size_t size;
                    {
                        std::lock_guard<std::mutex> lock(rawVideoMutex_);
                        rawVideoQueue_.push_back({frame, static_cast<int32_t>(videoClock)});
                        // Read under the lock, since the encode thread may take a picture right
                        // after it is released.
                        size = rawVideoQueue_.size();
                    }
                    ++capturedVideoFrames_;
                    videoSemaphore_.signal();
                    queued = true;
                    if (size > 5) {
                        // fetch_add returns the old count, so the 1st, 41st and 81st long queue
                        // are logged.
                        if (longVideoQueueCount.fetch_add(1) % 40 == 0)
                            RTC_LOG(LS_ERROR) << "video frame too long queue size:" << size;
                    }
                } else if (!fits) {
                    RTC_LOG(LS_WARNING) << "picture refused, " << width << "x" << height << " strides " << ys << ","
                                        << us << "," << vs;
                }
            }
            // The video clock moves only when a picture was queued; after a refused one the same
            // moment is tried again on the next round.
            if (queued) {
                const float lag = static_cast<float>(now - firstVideoMs) - videoClock;
                if (lag > 10.0f && videoLagCount.fetch_add(1) % 40 == 0)
                    RTC_LOG(LS_INFO) << "video ts:" << videoClock << ",t:" << (now - firstVideoMs) << ",diff:" << lag;
                videoClock += interval;
            }
        }
        // Only audio clears idle, so a round with a picture but no audio still pauses for up to 10
        // ms, and pictures are then asked for in steps of about that size. Stopping cuts the pause
        // short.
        if (idle) {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            wakeCond_.wait_for(lock, std::chrono::milliseconds(10), [this] { return !captureRunning_; });
        }
    }
}

void YaloRtcPushStream::audioEncodeLoop() {
    RTC_LOG(LS_INFO) << "start audio encode thread";
    const int32_t rate = config_->audioSampleRate;
    const int32_t channels = config_->audioChannels;
    while (audioRunning_) {
        RawAudioFrame frame;
        const bool popped = PopFront(rawAudioMutex_, rawAudioQueue_, &frame);
        audioSemaphore_.wait();
        if (!popped) continue;
        std::unique_ptr<yalo::AudioFrameImpl> wrapped(yalo::AudioFrameImpl::create(
            channels, rate, static_cast<int32_t>(frame.samples.size()), frame.samples.data()));
        ++audioFrameCounter_;
        // One block in ten is measured, about every 100 ms with 10 ms blocks. average clears the
        // sums, so the level belongs to that block alone; onAudioEncodedData writes the latest
        // value into its packets.
        if (audioFrameCounter_ % 10 == 0) {
            // Only the samples the source delivered.
            audioLevelMeter_.analyze(frame.samples.data(), frame.samples.size());
            audioLevel_ = static_cast<uint8_t>(audioLevelMeter_.average());
        }
    }
}

void YaloRtcPushStream::videoEncodeLoop() {
    RTC_LOG(LS_INFO) << "yalortc video encode thread has start";
    while (videoRunning_) {
        const int64_t t0 = nowMs();
        RawVideoFrame frame;
        if (!PopFront(rawVideoMutex_, rawVideoQueue_, &frame)) {
            // The loop waits only when the queue is empty. Signals left from pictures already
            // taken make it look again in vain, which does no harm; to end it, a signal must
            // follow the cleared flag.
            videoSemaphore_.wait();
            continue;
        }
        const int64_t now = nowMs();
        if (now - t0 > 40) RTC_LOG(LS_INFO) << "encode a video frame ,time:" << (now - t0) << ",now:" << now;
    }
}

// ---- RTP -----------------------------------------------------------------------

void YaloRtcPushStream::setSenderForTest(std::function<int32_t(const uint8_t*, int32_t)> sender) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // While set, this function stands in for the transport and counts as connected. It is called
    // with sendMutex_ held, so it must not send through this stream itself.
    testSender_ = std::move(sender);
}

bool YaloRtcPushStream::transportConnected() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    return testSender_ || (transport_ && transport_->getState() == IceConnection::kConnected);
}

int32_t YaloRtcPushStream::sendPacket(const uint8_t* data, size_t length) {
    // Held through the send, so unpublish cannot move the transport away in the middle of it.
    // Callers compare the result with the packet's size; -1 means there is no connection.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (testSender_) return testSender_(data, static_cast<int32_t>(length));
    if (!transport_ || transport_->getState() != IceConnection::kConnected) return -1;
    return transport_->sendData(data, static_cast<int32_t>(length));
}

void YaloRtcPushStream::storeHistory(History& history, std::unique_ptr<webrtc::RtpPacketToSend> packet) {
    std::lock_guard<std::mutex> lock(historyMutex_);
    StoreSent(history, std::move(packet), kHistoryPackets);
}

size_t YaloRtcPushStream::videoHistorySize() {
    std::lock_guard<std::mutex> lock(historyMutex_);
    return videoHistory_.size();
}

size_t YaloRtcPushStream::audioHistorySize() {
    std::lock_guard<std::mutex> lock(historyMutex_);
    return audioHistory_.size();
}

// Pairs the present NTP time with the RTP time of the latest packet, which lets a receiver line up
// audio and video. It takes sendMutex_ through sendPacket, so callers must have released that.
void YaloRtcPushStream::sendSenderReport(uint32_t ssrc, uint32_t rtpTimestamp, uint32_t packets, uint32_t octets) {
    webrtc::rtcp::SenderReport sr;
    sr.SetSenderSsrc(ssrc);
    sr.SetNtp(clock_->CurrentNtpTime());
    sr.SetRtpTimestamp(rtpTimestamp);
    sr.SetPacketCount(packets);
    sr.SetOctetCount(octets);
    rtc::Buffer buffer = sr.Build();
    sendPacket(buffer.data(), buffer.size());
}

void YaloRtcPushStream::logEncodedInput(bool audio, int32_t length, uint32_t timestampMs) {
    const int64_t now = nowMs();
    std::atomic<int64_t>& last = audio ? lastAudioLogMs_ : lastVideoLogMs_;
    // Audio and video are each logged at most once in 5 s: 5000 ms is still silent, 5001 ms is
    // logged. Cast to unsigned, a clock that went backwards gives a huge difference, so the line
    // is written and the mark is set anew.
    if (static_cast<uint64_t>(now - last.load()) <= 5000) return;
    last = now;
    size_t audioQueued, videoQueued;
    {
        // The two queue locks are taken one after the other and not together, so no lock order
        // arises here.
        std::lock_guard<std::mutex> lock(rawAudioMutex_);
        audioQueued = rawAudioQueue_.size();
    }
    {
        std::lock_guard<std::mutex> lock(rawVideoMutex_);
        videoQueued = rawVideoQueue_.size();
    }
    if (audio) {
        RTC_LOG(LS_INFO) << "on audio encoded data,len:" << length << ",audio time:" << timestampMs
                         << ",video time:" << lastVideoTimestampMs_.load() << ",queue:" << audioQueued
                         << ",video queue:" << videoQueued;
    } else {
        RTC_LOG(LS_INFO) << "on video encoded data,len:" << length << ",audio time:" << lastAudioTimestampMs_.load()
                         << ",video time:" << timestampMs << ",queue:" << audioQueued
                         << ",video queue:" << videoQueued << ",fps total:" << videoFramesSent_.load();
    }
}

void YaloRtcPushStream::onAudioEncodedData(const uint8_t* data, int32_t length, uint32_t timestampMs) {
    if (!data || length <= 0) return;
    const int64_t now = nowMs();
    // Counts frames handed in, including one that turns out below to be too large to send.
    ++audioFramesSent_;
    lastAudioTimestampMs_ = timestampMs;
    logEncodedInput(true, length, timestampMs);
    webrtc::RtpPacketToSend::ExtensionManager extensions;
    extensions.Register<webrtc::AudioLevel>(kAudioLevelExtensionId);
    std::unique_ptr<webrtc::RtpPacketToSend> packet(new webrtc::RtpPacketToSend(&extensions, kRtpPacketCapacity));
    packet->SetPayloadType(static_cast<uint8_t>(audioPayloadType_.load()));
    packet->SetSequenceNumber(audioSeq_);
    // 48 ticks per ms whatever the capture rate: the RTP clock of Opus.
    const uint32_t rtpTimestamp =
        static_cast<uint32_t>(static_cast<uint64_t>(timestampMs) * kOpusRtpTicksPerMs & 0xFFFFFFFFull);
    // The product is taken in 64 bits and masked, so the timestamp wraps as RTP expects: 20 ms
    // give 960, and 89478486 ms give 4294967328, which becomes 32.
    packet->SetTimestamp(rtpTimestamp);
    packet->SetSsrc(audioSsrc_);
    packet->SetExtension<webrtc::AudioLevel>(true, audioLevel_.load());
    // One encoded frame has to fit in one packet; it is not split. A larger one is dropped before
    // audioSeq_ moves, so the receiver sees no gap in the numbers.
    if (packet->headers_size() + static_cast<size_t>(length) > kRtpPacketCapacity) {
        RTC_LOG(LS_WARNING) << "Cannot set payload, not enough space in buffer.";
        return;
    }
    packet->SetPayload(data, static_cast<size_t>(length));
    ++audioSeq_;
    const size_t size = packet->size();
    // Copied because the packet itself goes into the history next, where other threads may use or
    // remove it.
    std::vector<uint8_t> wire(packet->data(), packet->data() + size);
    storeHistory(audioHistory_, std::move(packet));
    // Without a connection the packet stays in the history but enters none of the counts for
    // sender reports.
    if (!transportConnected()) return;
    const int32_t sent = sendPacket(wire.data(), size);
    if (sent == static_cast<int32_t>(size)) {
        audioPayloadBytes_ += static_cast<uint32_t>(length);
    } else {
        RTC_LOG(LS_VERBOSE) << "send failed, paket_size = " << size << " send_size = " << sent;
    }
    ++audioPacketsSent_;
    audioOctetsSent_ += static_cast<uint32_t>(size);
    audioSrRtpTimestamp_ = rtpTimestamp;
    bool sr = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        // Zero stands for no packet yet: the first one only starts the clock, and a report follows
        // once more than kAudioSrIntervalMs has passed.
        if (lastAudioSrMs_ == 0) {
            lastAudioSrMs_ = now;
        } else if (now - lastAudioSrMs_ > kAudioSrIntervalMs) {
            lastAudioSrMs_ = now;
            sr = true;
        }
    }
    // Sent here and not in the block above, because sendPacket locks sendMutex_ again.
    if (sr) sendSenderReport(audioSsrc_, audioSrRtpTimestamp_, audioPacketsSent_, audioOctetsSent_);
}

void YaloRtcPushStream::onVideoEncodedData(const uint8_t* data, int32_t length, int32_t nalCount,
                                           const int32_t* nalOffsets, uint32_t timestampMs) {
    if (!data || length <= 0 || nalCount <= 0 || !nalOffsets) return;
    // Stored before flushSideInfo and sendVideoFrame, which both take their RTP time from it.
    lastVideoTimestampMs_ = timestampMs;
    logEncodedInput(false, length, timestampMs);
    // Side information goes out ahead of the frame it arrived before, and shares its timestamp.
    flushSideInfo();
    webrtc::RTPFragmentationHeader frag;
    buildFragmentation(&frag, length, nalCount, nalOffsets);
    // If no NAL unit could be made out of the offsets, nothing is sent, yet the frame still counts
    // in the frame rate.
    if (frag.fragmentationVectorSize > 0) sendVideoFrame(data, static_cast<size_t>(length), frag);
    ++videoFramesSent_;
    ++videoFramesThisSecond_;
}

void YaloRtcPushStream::sendVideoFrame(const uint8_t* data, size_t length,
                                       const webrtc::RTPFragmentationHeader& frag) {
    webrtc::RtpPacketizerH264 packetizer(kMaxRtpPayload);
    // Passes the NAL units by offset and length. The frame's data has to stay valid until the loop
    // below ends, which holds because everything happens within this call.
    packetizer.SetPayloadData(data, length, &frag);
    const uint32_t rtpTimestamp = static_cast<uint32_t>(
        static_cast<uint64_t>(lastVideoTimestampMs_.load()) * kVideoRtpTicksPerMs & 0xFFFFFFFFull);
    uint8_t payload[kRtpPacketCapacity];
    for (;;) {
        memset(payload, 0, sizeof(payload));
        size_t bytes = 0;
        bool last = false;
        if (!packetizer.NextPacket(payload, &bytes, &last)) break;
        if (bytes == 0) {
            RTC_LOG(LS_ERROR) << "rtp len error:" << bytes;
            break;
        }
        std::unique_ptr<webrtc::RtpPacketToSend> packet(new webrtc::RtpPacketToSend(nullptr, kRtpPacketCapacity));
        // The marker bit goes on the last packet the packetizer gives, which tells the receiver
        // that the unit is complete.
        packet->SetMarker(last);
        packet->SetPayloadType(videoPayloadType_);
        packet->SetSequenceNumber(videoSeq_++);
        packet->SetTimestamp(rtpTimestamp);
        packet->SetSsrc(videoSsrc_);
        packet->SetPayload(payload, bytes);
        const size_t size = packet->size();
        // Read before the packet is moved into the history, since the log line below still needs
        // it.
        const uint16_t seq = packet->SequenceNumber();
        std::vector<uint8_t> wire(packet->data(), packet->data() + size);
        // Stored before sending, because a NACK for it can arrive on another thread as soon as it
        // is out.
        storeHistory(videoHistory_, std::move(packet));
        if (transportConnected()) {
            const int32_t sent = sendPacket(wire.data(), size);
            if (sent == static_cast<int32_t>(size)) {
                videoPayloadBytes_ += static_cast<uint32_t>(bytes);
            } else {
                RTC_LOG(LS_INFO) << "send failed, paket_size = " << size << " send_size = " << sent << " seq=" << seq;
            }
        }
        ++videoPacketsSent_;
        videoOctetsSent_ += static_cast<uint32_t>(size);
        videoSrRtpTimestamp_ = rtpTimestamp;
        const int64_t now = nowMs();
        bool sr = false;
        {
            std::lock_guard<std::mutex> lock(sendMutex_);
            // As with audio, the first packet only starts the interval.
            if (lastVideoSrMs_ == 0) {
                lastVideoSrMs_ = now;
            } else if (now - lastVideoSrMs_ > kVideoSrIntervalMs) {
                lastVideoSrMs_ = now;
                sr = testSender_ || transport_;
            }
        }
        if (sr) sendSenderReport(videoSsrc_, videoSrRtpTimestamp_, videoPacketsSent_, videoOctetsSent_);
        if (last) break;
    }
}

void YaloRtcPushStream::onNack(uint16_t sequenceNumber, uint32_t ssrc) {
    // FindSent returns a pointer into the history, so the lock is kept until the resend is over.
    // sendMutex_ is taken inside it, so no code may take the two in the other order.
    std::lock_guard<std::mutex> lock(historyMutex_);
    const History* history;
    if (ssrc == videoSsrc_) {
        history = &videoHistory_;
    } else if (ssrc == audioSsrc_) {
        history = &audioHistory_;
    } else {
        RTC_LOG(LS_WARNING) << "receive nack on invalid ssrc " << ssrc;
        return;
    }
    const webrtc::RtpPacketToSend* packet = FindSent(*history, sequenceNumber);
    // The history holds a limited number of packets, so a late request may find its packet gone;
    // it is then logged and not answered.
    if (!packet) {
        RTC_LOG(LS_WARNING) << "cannot find history packet ssrc:" << ssrc << " seq:" << sequenceNumber;
        return;
    }
    resendPacket(*packet, ssrc);
}

void YaloRtcPushStream::resendPacket(const webrtc::RtpPacketToSend& stored, uint32_t ssrc) {
    if (ssrc == videoSsrc_) {
        webrtc::RtpPacketToSend rtx(nullptr, kRtpPacketCapacity);
        // A video resend is a new packet with the retransmission SSRC, payload type and its own
        // sequence numbers. Audio is sent again byte for byte.
        BuildRtx(stored, rtxPayloadType_, static_cast<uint16_t>(rtxSeq_++), rtxSsrc_, &rtx);
        if (transportConnected()) sendPacket(rtx.data(), rtx.size());
        ++videoPacketsSent_;
        videoOctetsSent_ += static_cast<uint32_t>(rtx.size());
    } else {
        if (transportConnected()) sendPacket(stored.data(), stored.size());
        ++audioPacketsSent_;
        audioOctetsSent_ += static_cast<uint32_t>(stored.size());
    }
}

// ---- RTCP ----------------------------------------------------------------------

void YaloRtcPushStream::onData(const uint8_t* data, int32_t length) {
    // Runs on the transport's receive thread, so the resends and callbacks below do too.
    if (!data || length <= 0) return;
    // The top two bits must say version 2, and the second byte must be an RTCP type. The length
    // test comes first, so both reads are inside the data. An RTP packet with the marker set and
    // payload type 72 would also show 200 there, so such payload types cannot be told apart.
    const bool rtcp = length >= 4 && (data[0] & 0xC0) == 0x80 &&
                      (data[1] == 192 || data[1] == 195 || (data[1] >= 200 && data[1] <= 207));
    if (!rtcp) {
        // Incoming RTP is parsed only to log a packet that cannot be read; nothing is taken from
        // it.
        webrtc::RtpPacket rtp(nullptr);
        if (!rtp.Parse(data, static_cast<size_t>(length))) RTC_LOG(LS_ERROR) << "parse rtp packet error";
    } else if (!WalkRtcp(data, static_cast<size_t>(length),
                         [this](const webrtc::rtcp::CommonHeader& header) { return handleRtcpBlock(header); })) {
        return;
    }
    // Nothing else in this class calls Process, so the controller moves on only when datagrams
    // arrive. A failed RTCP walk returns before it.
    bitrateController_.Process();
}

bool YaloRtcPushStream::handleReceiverReport(const webrtc::rtcp::CommonHeader& header) {
    webrtc::rtcp::ReceiverReport rr;
    if (!rr.Parse(header)) return false;
    // The pointers refer to blocks inside rr, so they must not be used after it is gone.
    std::vector<const webrtc::rtcp::ReportBlock*> videoBlocks;
    for (const webrtc::rtcp::ReportBlock& b : rr.report_blocks()) {
        LogReportBlock(rr.sender_ssrc(), b);
        if (b.source_ssrc() == videoSsrc_) videoBlocks.push_back(&b);
    }
    // Goes on only with exactly one block about the video SSRC. None, or two for the same stream,
    // still count as handled, but change no figure.
    if (videoBlocks.size() != 1) return true;
    bitrateController_.OnReceivedRtcpReceiverReport(rr.report_blocks());
    const webrtc::rtcp::ReportBlock& b = *videoBlocks.front();
    // Keeps the highest loss since the last report without a lock: a failed exchange reloads seen,
    // and the loop ends when the stored value is already as high. With 10 stored, 25 replaces it
    // and 5 does not.
    uint8_t seen = maxFractionLost_.load();
    while (b.fraction_lost() > seen && !maxFractionLost_.compare_exchange_weak(seen, b.fraction_lost())) {
    }
    int64_t ms;
    // The round-trip time changes only when the block allows one to be worked out; otherwise the
    // last value stays.
    if (ReportBlockRtt(b, webrtc::CompactNtp(clock_->CurrentNtpTime()), &ms)) rttMs_ = static_cast<int32_t>(ms);
    return true;
}

// False comes back only for a sender or receiver report that does not parse. Other blocks return
// true even when unreadable, so they do not end the walk.
bool YaloRtcPushStream::handleRtcpBlock(const webrtc::rtcp::CommonHeader& header) {
    switch (header.type()) {
        case webrtc::rtcp::SenderReport::kPacketType: {
            webrtc::rtcp::SenderReport sr;
            // Parsed only to see that it is well formed; its contents are not used.
            return sr.Parse(header);
        }
        case webrtc::rtcp::ReceiverReport::kPacketType:
            return handleReceiverReport(header);
        case webrtc::rtcp::Sdes::kPacketType: {
            webrtc::rtcp::Sdes sdes;
            sdes.Parse(header);
            return true;
        }
        case webrtc::rtcp::Bye::kPacketType: {
            webrtc::rtcp::Bye bye;
            if (bye.Parse(header) && AppData::hasStreamDisconnectCallback()) {
                RTC_LOG(LS_INFO) << "onStreamDisconnect never be here";
                // A BYE without a reason text tells the host what the lost
                // transport would.
                AppData::onStreamDisconnect(-10001, bye.reason().empty() ? "ics disconnected" : bye.reason(), uid_);
            }
            return true;
        }
        case webrtc::rtcp::Rtpfb::kPacketType: {
            // Transport feedback other than NACK is passed over as handled.
            if (header.fmt() != webrtc::rtcp::Nack::kFeedbackMessageType) return true;
            webrtc::rtcp::Nack nack;
            if (!nack.Parse(header)) {
                RTC_LOG(LS_ERROR) << "parse nack error";
                return true;
            }
            // One NACK can name several packets, and each is looked up and resent on its own, so
            // one missing from the history does not hold back the rest.
            for (uint16_t seq : nack.packet_ids()) {
                RTC_LOG(LS_INFO) << "recv nack rtcp packet:" << seq;
                onNack(seq, nack.media_ssrc());
            }
            return true;
        }
        case webrtc::rtcp::Psfb::kPacketType:
            HandlePayloadFeedback(header, bitrateController_);
            return true;
        default:
            return true;
    }
}

// ---- statistics ------------------------------------------------------------------

void YaloRtcPushStream::startStatisticsClock(int64_t now) {
    // Both intervals start at the same moment, so time before the statistics thread began does not
    // count towards the first report.
    std::lock_guard<std::mutex> lock(statsMutex_);
    lastStatsMs_ = now;
    secondStartMs_ = now;
    lowFpsSeconds_ = 0;
}

// Takes the time as an argument and does not read the clock. It fills out only when it returns
// true; otherwise out is left untouched.
bool YaloRtcPushStream::pollStatistics(int64_t now, RtcStreamStats* out) {
    std::lock_guard<std::mutex> lock(statsMutex_);
    if (now - secondStartMs_ >= 1000) {
        // Looks at encoded video frames handed in during the past second: 4 make it a low-fps
        // second, 5 do not.
        if (videoFramesThisSecond_.exchange(0) < 5) ++lowFpsSeconds_;
        // Starts from now, so a poll that comes late counts the whole stretch as one second.
        secondStartMs_ = now;
    }
    // The interval must be exceeded: with 3000 ms a report comes at 3001, not at 3000.
    if (now - lastStatsMs_ <= statsIntervalMs_) return false;
    lastStatsMs_ = now;
    const uint32_t seconds = static_cast<uint32_t>(statsIntervalMs_ / 1000);
    RtcStreamStats s;
    // exchange reads and clears in one step, so a frame counted at the same time goes into the
    // next report and is not lost. 60 frames in a 2 s interval give 30.
    s.fps = static_cast<int32_t>(videoFramesSent_.exchange(0) / seconds);
    // Widened to 64 bits before the multiplication by 8. 250000 bytes in 2 s are 2000000 bits,
    // which gives 1000 kbit/s.
    s.videoBitrate = static_cast<int32_t>(static_cast<uint64_t>(videoPayloadBytes_.exchange(0)) * 8 / seconds / 1000);
    s.afps = static_cast<int32_t>(audioFramesSent_.exchange(0) / seconds);
    s.audioBitrate = static_cast<int32_t>(static_cast<uint64_t>(audioPayloadBytes_.exchange(0)) * 8 / seconds / 1000);
    s.cfps = static_cast<int32_t>(capturedVideoFrames_.exchange(0) / seconds);
    s.acapFps = static_cast<int32_t>(capturedAudioFrames_.exchange(0) / seconds);
    // The worst loss since the last report, then reset. The round-trip time below is simply the
    // latest and is not cleared.
    s.lossFraction = maxFractionLost_.exchange(0);
    s.rtt = rttMs_.load();
    s.audioLevel = static_cast<float>(audioLevel_.load());
    s.lowFpsSeconds = lowFpsSeconds_;
    s.reserved = 0.0;
    lowFpsSeconds_ = 0;
    RTC_LOG(LS_INFO) << "now:" << now << " push streamId:" << uid_ << ",pktLost:" << s.lossFraction
                     << ",fps:" << s.fps << ",cfps:" << s.cfps << ",afps:" << s.afps << ",acapFps:" << s.acapFps
                     << ",audio:" << s.audioBitrate << ",video:" << s.videoBitrate << ",rtt:" << s.rtt;
    *out = s;
    return true;
}

void YaloRtcPushStream::statisticsLoop() {
    startStatisticsClock(nowMs());
    while (statsRunning_) {
        RtcStreamStats stats;
        if (pollStatistics(nowMs(), &stats)) {
            IStreamStatisticsObserver* observer;
            {
                std::lock_guard<std::mutex> lock(statsMutex_);
                // Copied under the lock and called after it, so the observer may itself call
                // setStatisticsObserver.
                observer = statsObserver_;
            }
            if (observer) observer->onStreamStatistics(uid_, &stats);
            // Polls again at once; that poll normally finds the interval just begun, and the loop
            // then waits.
            continue;
        }
        std::unique_lock<std::mutex> lock(wakeMutex_);
        // captureLoop waits on the same condition variable, so a stop has to use notify_all. Each
        // waiter tests its own flag and goes back to sleep if the wake-up was meant for the other.
        wakeCond_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !statsRunning_; });
    }
}

}  // namespace standalone
}  // namespace yrtc

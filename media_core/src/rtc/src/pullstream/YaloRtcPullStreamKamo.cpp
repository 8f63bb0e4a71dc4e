/*
 * Runs a pull subscription from signalling to playout. open posts a road to the subscriber's own
 * thread, which sends the local SDP over HTTP, builds the pipeline from the answer and only then
 * starts the path; from there onData sorts datagrams into RTCP and RTP and hands RTP on by SSRC.
 * subscribeMutex_ keeps road and teardown apart, and stop_ with its condition variable lets
 * unsubscribe end a road that is retrying under that mutex. neteqMutex_ guards NetEq between the
 * path that fills it and the mixer that drains it.
 */
#include "pullstream/YaloRtcPullStreamKamo.h"

#include <json/json.h>

#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "common/LogMask.h"
#include "common/RtcGlobals.h"
#include "common/SdpUtils.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/utility/include/process_thread.h"
#include "pullstream/PullReceiveSupport.h"
#include "pullstream/RemoteVideoTrack.h"
#include "pullstream/YaloRtcPullSyncModule.h"
#include "pullstream/YaloRtcPullVideoDecoder.h"
#include "rtc_base/asyncinvoker.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/clock.h"
#include "transport/IceConnectionAsync.h"

namespace yrtc {

namespace {

// Gives instances the ids 0, 1, 2 and so on in order of construction; GetAudioFrame stamps the id
// on its frames.
std::atomic<int> g_instanceCounter{0};

// Payload types put into the local SDP. Opus reception is registered under the answer's audio
// number instead, so the two may differ.
const int kAudioPayloadType = 111;
const int kVideoPayloadType = 100;
const int kVideoRtxPayloadType = 96;

}  // namespace

YaloRtcPullStreamKamo::YaloRtcPullStreamKamo() : YaloRtcPullStreamKamo(Options()) {}

YaloRtcPullStreamKamo::YaloRtcPullStreamKamo(const Options& options)
    : PullReceivePipeline(options.clock, kProcessPeriodMs),
      options_(options),
      instanceId_(g_instanceCounter.fetch_add(1)) {
    // The thread runs from construction on, so open can post at once. The road blocks it during
    // the HTTP exchange and the retry pauses, which is why it has a thread of its own.
    thread_ = rtc::Thread::Create();
    thread_->SetName("yrtc_kamo_pull", nullptr);
    thread_->Start();
    invoker_ = std::make_unique<rtc::AsyncInvoker>();
}

YaloRtcPullStreamKamo::~YaloRtcPullStreamKamo() {
    RTC_LOG(LS_INFO) << "destruct pull stream,straemId:" << streamId_;
    // Comes first: it sets the stop flag and waits for a running road, so the steps below find no
    // road at work on the pipeline.
    unsubscribe();
    // A road still queued is dropped; one running has seen the stop flag.
    invoker_.reset();
    // Stopped while the other members still exist, because a posted road reaches them through
    // this.
    thread_->Stop();
    processThread_->Stop();
    processThread_.reset();
}

// The pointer is kept, not owned. The mixer must stay alive until unsubscribe has returned, since
// the final teardown calls into it.
void YaloRtcPullStreamKamo::setMixer(YaloAudioConferenceMixer* mixer) { mixer_ = mixer; }

// Returns true whatever happens; the outcome arrives through AppData::onSubscribeResult. The two
// flags are carried along but the road ignores them.
bool YaloRtcPullStreamKamo::open(const std::string& streamId, bool flag1, bool flag2, void* window) {
    RTC_LOG(LS_INFO) << "YaloRtcPullStreamKamo::open";
    // Clears the flag left by an earlier unsubscribe; otherwise the new road would return at its
    // first check.
    stop_ = false;
    try {
        // The id is captured by value because the caller's string may be gone when the road runs;
        // the window is only a copied pointer. The catch below covers the posting, while the road
        // catches its own exceptions.
        invoker_->AsyncInvoke<void>(RTC_FROM_HERE, thread_.get(), [this, streamId, flag1, flag2, window]() {
            subscribe(streamId, flag1, flag2, window);
        });
    } catch (const std::exception& e) {
        RTC_LOG(LS_ERROR) << "YaloRtcPullStreamKamo::open: " << e.what();
        AppData::onSubscribeResult(-3, "subscribe fail,find exception", streamId);
    }
    RTC_LOG(LS_INFO) << "YaloRtcPullStreamKamo::open finished";
    return true;
}

// Asks until a usable SDP arrives. A parse error, a null reply, a non-zero errNo and a missing SDP
// all end in the same pause and another try; only the stop flag ends the loop with an empty
// result.
std::string YaloRtcPullStreamKamo::requestAnswer(const std::string& body) {
    while (!stop_) {
        // Chosen anew on each try, so a base URL changed meanwhile takes effect on the next one.
        // The rewriter sees the base without the endpoint path, which is appended after it.
        std::string url = kamoBaseUrl.empty() ? serviceUrl() : kamoBaseUrl;
        RTC_LOG(LS_INFO) << "old subscribe_url :" << maskSecrets(url);
        if (kamoUrlRewriter) url = kamoUrlRewriter(url);
        RTC_LOG(LS_INFO) << "new subscribe_url :" << maskSecrets(url);
        url += "/kamo/yalortc/subscribe";

        std::string reply;
        int status = 0;
        HttpUtils::postForm(url, body, reply, status, nullptr);
        RTC_LOG(LS_INFO) << maskSecrets("/kamo/yalortc/subscribe " + reply);

        Json::Value root;
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string answer;
        if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors)) {
            RTC_LOG(LS_ERROR) << "get yrtc host,parse json file error";
        } else if (root.isNull()) {
            RTC_LOG(LS_ERROR) << "get yrtc host, json value is null";
        } else if (!root.isObject() || !root["errNo"].isIntegral() || root["errNo"].asInt() != 0) {
            // Looking up a name in a JSON value that is neither object nor null throws, so the
            // type is tested first. A missing or non-integral errNo is logged as "none".
            const Json::Value errNo = root.isObject() ? root["errNo"] : Json::Value();
            RTC_LOG(LS_ERROR) << "get yrtc host,errNo is not 0,errNo:"
                              << (errNo.isIntegral() ? std::to_string(errNo.asInt()) : std::string("none"));
        } else {
            const Json::Value& data = root["data"];
            // Each level is checked before the next is read, and an empty string counts as no SDP
            // because the caller takes empty to mean stopped.
            if (data.isObject() && data["sdp"].isObject() && data["sdp"]["sdp"].isString() &&
                !data["sdp"]["sdp"].asString().empty())
                return data["sdp"]["sdp"].asString();
            // Nothing to connect to: as good as no answer.
            RTC_LOG(LS_ERROR) << "get yrtc host,no sdp in the reply";
        }
        std::unique_lock<std::mutex> lock(stopMutex_);
        // The predicate is tested before sleeping, so a stop raised during the HTTP call is not
        // slept through. With the default of 1000 ms, a stop 300 ms into the pause ends it there.
        stopCond_.wait_for(lock, std::chrono::milliseconds(options_.retryIntervalMs), [this] { return stop_.load(); });
    }
    return std::string();
}

// Reports -1 when the network thread is absent or the path does not start, -2 when connect returns
// false and -3 on an exception. Success (0) is not reported here but by the first media packet.
void YaloRtcPullStreamKamo::subscribe(const std::string& streamId, bool flag1, bool flag2, void* window) {
    (void)flag1;
    (void)flag2;
    // Held for the whole road, retries included, so unsubscribe and withPipeline wait until it has
    // ended.
    std::lock_guard<std::mutex> lock(subscribeMutex_);
    try {
        // Catches a road that was queued before unsubscribe and got its turn only afterwards.
        if (stop_) return;
        // A second road starts from nothing but NetEq.
        teardownLocked(false);
        streamId_ = streamId;
        // Both limits are read before the signalling, which may take many tries; a change made
        // during it does not reach the values passed on below.
        const int minWindow = audioBufferMinMs.load();
        const int maxWindow = audioBufferMaxMs.load();
        ensureNetEq(this);

        if (!AppData::networkThread) {
            // The stack's threads were never started: no path can be made.
            RTC_LOG(LS_ERROR) << "subscribe: the RTC network thread is not running";
            AppData::onSubscribeResult(-1, "subscribe fail,ice start fail", streamId);
            return;
        }
        // Created before the offer because the offer carries its ICE credentials, address and
        // port.
        transport_ = std::make_unique<IceConnectionAsync>(AppData::networkThread, this, false);
        // A separate pointer for sendRtcp, which does not take the subscribe mutex.
        transportPtr_ = transport_.get();

        SdpInfo local;
        local.audio_pt = kAudioPayloadType;
        local.video_pt = kVideoPayloadType;
        local.video_rtx_pt = kVideoRtxPayloadType;
        local.ice_ufrag = transport_->getLocalUfrag();
        local.ice_pwd = transport_->getLocalPwd();
        const std::vector<std::string> ips = transport_->getLocalIps();
        // Only the first local address is offered; with none, the host keeps its SdpInfo default.
        if (!ips.empty()) local.host = ips.front();
        local.port = transport_->getLocalPort();
        const std::string offer = SdpUtils::fillTemplate(local, false, true);
        RTC_LOG(LS_INFO) << maskSecrets("answer\n" + offer);

        // Built once, so each retry repeats the same offer and ICE values, which belong to the
        // transport made above.
        const std::string body = "uid=" + uid + "&roomId=" + gid + "&streamName=" + streamId + "&streamType=" + "2" +
                                 "&noDtls=" + "1" + "&sdp=" + HttpUtils::sdpJson(offer, "offer");
        const std::string answer = requestAnswer(body);
        // Empty only after a stop, so no result is reported. The transport stays until the next
        // teardown.
        if (answer.empty()) {
            RTC_LOG(LS_INFO) << "subscribe stopped before an answer,stream:" << streamId;
            return;
        }
        RTC_LOG(LS_INFO) << maskSecrets("answer\n" + answer);
        SdpInfo remote;
        SdpUtils::parse(remote, answer);

        // The whole pipeline exists before the path starts, so that the
        // first datagram finds it.
        registerOpusReceive(remote.audio_pt);
        // handleRtp sorts packets by these values, so they replace the defaults before the
        // pipeline is declared ready.
        remoteAudioSsrc_ = remote.audio_ssrc;
        remoteVideoSsrc_ = remote.video_ssrc;
        remoteRtxSsrc_ = remote.video_rtx_ssrc;
        buildSyncModule(remote.audio_ssrc, remote.video_ssrc, minWindow);

        videoDecoder_ = std::make_unique<YaloVideoDecoder>("", 250);
        receiveCallback_ = std::make_unique<YaloReceiveCallback>("", window);
        buildReceivers(remote, streamId, this, this, xrEnabled_, maxWindow, "RemoteVideoRtpRtcp");
        // Set after all the objects exist: onData's acquire load of this flag then also sees
        // everything written before it.
        pipelineReady_ = true;

        if (!transport_->start(remote.host, remote.port, remote.ice_ufrag, remote.ice_pwd)) {
            AppData::onSubscribeResult(-1, "subscribe fail,ice start fail", streamId);
            return;
        }
        processThread_->Start();  // stopped by an earlier unsubscribe
        // From here the process thread may call Process at any time, so this has to follow
        // buildReceivers.
        processThread_->RegisterModule(this, RTC_FROM_HERE);
        moduleRegistered_ = true;
        const bool connected = transport_->connect();
        RTC_LOG(LS_INFO) << "ice connect result:" << connected;
        if (!connected) AppData::onSubscribeResult(-2, "subscribe fail,ice connect fail", streamId);
    } catch (const std::exception& e) {
        RTC_LOG(LS_ERROR) << "subscribe road failed: " << e.what();
        AppData::onSubscribeResult(-3, "subscribe fail,find exception", streamId);
    }
}

void YaloRtcPullStreamKamo::unsubscribe() {
    // Raised before asking for subscribeMutex_. The road holds that mutex while it retries, so
    // locking first could wait for an answer that never comes. An HTTP request already under way
    // still has to return.
    stop_ = true;
    {
        // Taking the mutex closes the gap between the road's test of the flag and its sleep; a
        // notification sent in that gap would be lost.
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopCond_.notify_all();
    }
    std::lock_guard<std::mutex> lock(subscribeMutex_);
    if (transport_) {
        RTC_LOG(LS_INFO) << "[YaloRtcPullStream] unsubscribe stream:" << streamId_;
    } else {
        RTC_LOG(LS_INFO) << "[YaloRtcPullStream][m_iceTransport == nullptr] unsubscribe stream:" << streamId_;
    }
    teardownLocked(true);
}

// The order matters: each step silences one caller before the objects it uses are freed. A
// non-final teardown leaves NetEq and the mixer membership in place for the next road.
void YaloRtcPullStreamKamo::teardownLocked(bool final) {
    // 1. Out of the mix: the playout stops asking for audio.
    YaloAudioConferenceMixer* mixer = final ? mixer_.load() : nullptr;
    if (mixer) {
        // Membership is checked in both the named and the anonymous list, as the owner may already
        // have taken the participant out.
        if (mixer->MixabilityStatus(*this) || mixer->AnonymousMixabilityStatus(*this))
            mixer->SetMixabilityStatus(this, false);
    }
    // 2. No NACK processing any more (it sends through the path).
    stopProcessModule(this, final);
    // 3. The path: once closed no callback runs or follows.
    closePath();
    pipelineReady_ = false;
    // 4. Nothing reaches the pipeline now.
    releaseReceivers();
    // Receivers, callback, decoder and sync module go in the reverse of the order in which
    // subscribe built them.
    receiveCallback_.reset();
    videoDecoder_.reset();
    syncModule_.reset();
    if (final) {
        // The playout thread may be inside GetAudioFrame; after the reset it gets -1 from there.
        std::lock_guard<std::mutex> neteqLock(neteqMutex_);
        neteq_.reset();
        RTC_LOG(LS_INFO) << "[YaloRtcPullStream] send disconnect request to http server";
    }
    // Lets the next road report its own first media.
    firstMedia_ = false;
}

void YaloRtcPullStreamKamo::onConnected() {
    RTC_LOG(LS_INFO) << "on pull stream connected";
    connectedAtMs_ = clock_->TimeInMilliseconds();
}

void YaloRtcPullStreamKamo::onConnectFail() {
    RTC_LOG(LS_INFO) << "on pull stream connect  fail";
    // Code -4 marks a failure that arrives by callback, as against -2 for connect itself returning
    // false.
    AppData::onSubscribeResult(-4, "subscribe fail,ice connnect fail", streamId_);
}

void YaloRtcPullStreamKamo::onDisconnected() {
    RTC_LOG(LS_INFO) << "on pull stream connect disconnected";
    // An RTCP BYE is reported with the same code, so only the message tells the two apart.
    AppData::onStreamDisconnect(-10001, "pull stream connect disconnected", streamId_);
}

void YaloRtcPullStreamKamo::onData(const uint8_t* data, int length) {
    // The length is signed: a negative one would become a huge size in the cast below.
    if (!data || length <= 0) return;
    if (!pipelineReady_.load(std::memory_order_acquire)) return;  // nothing built to take it yet
    const size_t size = static_cast<size_t>(length);
    // RTP and RTCP share the one UDP path, so each datagram is classified by its header.
    if (webrtc::RtpHeaderParser::IsRtcp(data, size))
        handleRtcp(data, size);
    else
        handleRtp(data, size);
}

void YaloRtcPullStreamKamo::handleRtcp(const uint8_t* data, size_t length) {
    // The datagram is used twice: whole for the sync targets of NetEq and the video receiver, then
    // block by block below. Dereferencing the members relies on the pipelineReady_ check in
    // onData.
    applySyncTargets(data, length, *syncModule_, neteqMutex_, neteq_, *videoReceiver_, std::string());
    walkRtcp(data, length, [this](const webrtc::rtcp::CommonHeader& header) {
        // True means the block was taken as a report; the rest goes on to the switch.
        if (dispatchReport(header, remoteAudioSsrc_, audioReceiver_.get(), remoteVideoSsrc_, videoReceiver_.get()))
            return;
        switch (header.type()) {
            case webrtc::rtcp::Bye::kPacketType: {
                webrtc::rtcp::Bye bye;
                if (!bye.Parse(header)) break;
                if (AppData::hasStreamDisconnectCallback())
                    AppData::onStreamDisconnect(-10001, bye.reason(), streamId_);
                break;
            }
            default:
                RTC_LOG(LS_VERBOSE) << "rtcp type:" << static_cast<int>(header.type());
                break;
        }
    });
}

void YaloRtcPullStreamKamo::handleRtp(const uint8_t* data, size_t length) {
    webrtc::RTPHeader header;
    if (!parsePulledRtp(*headerParser_, *syncModule_, data, length, &header)) return;
    const uint32_t ssrc = header.ssrc;
    if (ssrc == remoteAudioSsrc_) {
        // Guards the unsigned subtraction. 172 bytes with a 12-byte header and no padding give
        // 160; a padding count of 200 in the same packet gives 0 instead of a wrapped, huge
        // length.
        const size_t payloadLength = length > header.headerLength + header.paddingLength
                                         ? length - header.headerLength - header.paddingLength
                                         : 0;
        insertPulledAudio(neteqMutex_, neteq_, header, data, payloadLength);
        audioReceiver_->onRtpPacket(data, length, header);
        reportFirstMedia();
    } else if (ssrc == remoteVideoSsrc_ || ssrc == remoteRtxSsrc_) {
        RTC_LOG(LS_VERBOSE) << "header seq : " << header.sequenceNumber << " ssrc:" << ssrc
                            << " video timestamp:" << header.timestamp;
        // Retransmissions go to the same receiver as the video itself, but do not count as first
        // media.
        videoReceiver_->onRtpPacket(data, length, header, false);
        if (ssrc == remoteVideoSsrc_) reportFirstMedia();
    } else {
        RTC_LOG(LS_ERROR) << "invalide rtp ssrc:" << ssrc;
    }
}

void YaloRtcPullStreamKamo::reportFirstMedia() {
    bool expected = false;
    // The exchange succeeds for one caller only, so audio and video together yield a single
    // success until a teardown clears the flag.
    if (firstMedia_.compare_exchange_strong(expected, true)) AppData::onSubscribeResult(0, "success", streamId_);
}

void YaloRtcPullStreamKamo::sendRtcp(const uint8_t* data, size_t size) { sendWhenConnected(transportPtr_.load(), data, size); }

int64_t YaloRtcPullStreamKamo::TimeUntilNextProcess() { return timeUntilNextStep(); }

void YaloRtcPullStreamKamo::Process() {
    claimStep();
    // Registered only while the pipeline exists; deregistered before it goes.
    if (audioReceiver_) audioReceiver_->processNack();
}

void YaloRtcPullStreamKamo::onEncodedImage(const webrtc::EncodedImage&) { ++encodedImages_; }

void YaloRtcPullStreamKamo::OnPreDecode() { ++decodedAudioPackets_; }

// Pulls the next 10 ms from NetEq, for example 480 samples per channel at 48000 Hz. The id
// argument is ignored, and -1 means there is no frame to mix.
int32_t YaloRtcPullStreamKamo::GetAudioFrame(int32_t, yalo::AudioFrame* frame) {
    std::lock_guard<std::mutex> lock(neteqMutex_);
    if (!neteq_ || !frame) return -1;
    bool muted = false;
    // neteqFrame_ is a member reused by each pull, so it too is covered by the lock.
    if (neteq_->GetAudio(&neteqFrame_, &muted) != webrtc::NetEq::kOK) return -1;
    frame->updateFrame(instanceId_, neteqFrame_.timestamp_, neteqFrame_.data_,
                       static_cast<int32_t>(neteqFrame_.samples_per_channel_), neteqFrame_.sample_rate_hz_,
                       neteqFrame_.vad_activity_ == webrtc::AudioFrame::kVadActive, neteqFrame_.num_channels_);
    return 0;
}

// A fixed wish; the frames carry whatever rate NetEq delivers.
int32_t YaloRtcPullStreamKamo::NeededFrequency(int32_t) const { return 48000; }

// Reads NetEq's present target delay. As NetEq outlives a non-final teardown, a value can also
// come back between two roads.
int YaloRtcPullStreamKamo::neteqMinimumDelayTarget() {
    std::lock_guard<std::mutex> lock(neteqMutex_);
    return neteq_ ? neteq_->TargetDelayMs() : -1;
}

int YaloRtcPullStreamKamo::neteqCurrentDelayMs() {
    std::lock_guard<std::mutex> lock(neteqMutex_);
    return neteq_ ? neteq_->CurrentDelayMs() : -1;
}

}  // namespace yrtc

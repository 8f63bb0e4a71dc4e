/*
 * Joins a link-mic session and sends a silent opus stream paced by the microphone. startLinkMic
 * posts for an offer, starts a transport to the offered address and posts the answer; once the
 * transport reports a connection, onConnected starts two threads. captureLoop queues 10 ms blocks,
 * encodeLoop zeroes and encodes them, and onEncodedAudio gives the result to the RTP module, which
 * hands packets back to SendRtp and SendRtcp for the transport. connectMutex_ guards starting and
 * stopping and is taken before the other locks; transportMutex_ guards the transport pointer,
 * queueMutex_ the queue and encoderMutex_ the encoder.
 */
#include "pullstream/YaloRtcPullAndPushKamo.h"

#include <string.h>

#include <chrono>

#include "IYRTC.h"
#include "VideoFrameImpl.h"
#include "YaloAudioDevice.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "common/LogMask.h"
#include "common/RtcGlobals.h"
#include "common/SdpUtils.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/utility/include/process_thread.h"
#include "platform_os/appdata.h"
#include "platform_os/inifile.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/clock.h"
#include "transport/IceConnectionAsync.h"

namespace yrtc {

namespace {
constexpr uint8_t kOpusPayloadType = 111;
constexpr uint8_t kVideoPayloadType = 100;
constexpr uint8_t kVideoRtxPayloadType = 96;
constexpr int kEncoderKbps = 64;
}  // namespace

std::string YaloRtcPullAndPushKamo::serviceUrl() {
    const std::string path = platform_os::localAppDataDir() + "/YALOLiveStream/config.ini";
    const std::string url = platform_os::iniReadString(path, "sdk", "linkMicServiceUrl", "");
    // The qualified name picks the namespace function; a bare serviceUrl() here would call this
    // method again without end.
    return url.empty() ? yrtc::serviceUrl() : url;
}

YaloRtcPullAndPushKamo::YaloRtcPullAndPushKamo() {
    processThread_ = webrtc::ProcessThread::Create("yrtc_pull_thread", webrtc::Clock::GetRealTimeClock());
    processThread_->Start();
    if (std::shared_ptr<RoomConfig> config = roomConfig()) {
        // The defaults also replace configured values that are zero or negative, since the rate
        // and channel count size the capture blocks.
        sampleRate_ = config->samplesPerSec > 0 ? config->samplesPerSec : 48000;
        channels_ = config->audioChannels > 0 ? config->audioChannels : 1;
    }
    if (IYaloAudioDevice* device = getYaloAudioDevice()) {
        device->init(nullptr, nullptr, 1, 0);
        device->startRecording();
    }
}

YaloRtcPullAndPushKamo::~YaloRtcPullAndPushKamo() {
    // The threads go first, because they use the encoder, the send module and the transport. The
    // module is deregistered before it is freed, since the process thread works with a bare
    // pointer to it.
    stopThreads();
    if (moduleRegistered_) processThread_->DeRegisterModule(sendModule_.get());
    processThread_->Stop();
    RTC_LOG(LS_INFO) << "destruct pull stream,straemId:" << streamId_;
    std::unique_ptr<IceConnectionAsync> transport;
    {
        std::lock_guard<std::mutex> lock(transportMutex_);
        transport = std::move(transport_);
    }
    // Closed after transportMutex_ is released. transport_ is already null by then, so SendRtp and
    // SendRtcp drop their packets, and a callback that takes the lock during close() does not
    // block against this thread.
    if (transport) {
        RTC_LOG(LS_INFO) << "[YaloRtcPullStream] unsubscribe stream:" << streamId_;
        transport->close();
        transport.reset();
        RTC_LOG(LS_INFO) << "[YaloRtcPullStream] stop work thread";
        RTC_LOG(LS_INFO) << "[YaloRtcPullStream] stop work thread finished";
    }
    // Freed after the transport, because onConnected and onData use the module while the transport
    // can still deliver events.
    sendModule_.reset();
}

// Sets up the RTP sender for one opus stream, with this object as its outgoing transport.
// startLinkMic calls it when there is no module yet, so a second link mic on the same object keeps
// the module and its SSRC.
void YaloRtcPullAndPushKamo::createSendModule() {
    webrtc::RtpRtcp::Configuration config;
    config.audio = true;
    config.clock = webrtc::Clock::GetRealTimeClock();
    config.outgoing_transport = this;
    sendModule_.reset(webrtc::RtpRtcp::CreateRtpRtcp(config));
    // The answer announces this SSRC, and onData compares against it on the network thread, hence
    // the atomic.
    localAudioSsrc_ = sendModule_->SSRC();
    sendModule_->SetRTCPStatus(webrtc::RtcpMode::kCompound);
    sendModule_->SetSendingStatus(true);
    sendModule_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);
    sendModule_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionAbsoluteSendTime, 3);
    std::shared_ptr<RoomConfig> room = roomConfig();
    webrtc::CodecInst opus{};
    opus.pltype = kOpusPayloadType;
    // The struct is zero-initialised and the copy leaves out the last byte, so plname stays
    // terminated.
    strncpy(opus.plname, "opus", sizeof(opus.plname) - 1);
    opus.plfreq = sampleRate_;
    opus.channels = static_cast<size_t>(channels_);
    opus.rate = (room ? room->audioBitrate : 32) * 1000;
    // Samples per channel in 10 ms, the length of the blocks captureLoop queues: 48000 / 100 =
    // 480.
    opus.pacsize = sampleRate_ / 100;
    sendModule_->RegisterSendPayload(opus);
    // Up to 1024 sent packets are kept, so that the module can resend those reported lost.
    sendModule_->SetStorePacketsStatus(true, 1024);
    sendModule_->SetMaxTransferUnit(1200);
}

bool YaloRtcPullAndPushKamo::parseReply(const std::string& body, Json::Value* root) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(body.data(), body.data() + body.size(), root, &errors)) {
        RTC_LOG(LS_ERROR) << "get yrtc host,parse json file error";
        return false;
    }
    if (root->isNull()) {
        RTC_LOG(LS_ERROR) << "get yrtc host, json value is null";
        return false;
    }
    // A missing errNo reads as a null value, which converts to 0, so an object without the field
    // passes as a success.
    const Json::Value& errNo = (*root)["errNo"];
    if (!root->isObject() || !errNo.isConvertibleTo(Json::intValue) || errNo.asInt() != 0) {
        RTC_LOG(LS_ERROR) << "get yrtc host,errNo is not 0,errNo:"
                          << (root->isObject() && errNo.isConvertibleTo(Json::intValue) ? errNo.asInt() : -1);
        return false;
    }
    return true;
}

void YaloRtcPullAndPushKamo::startLinkMic(const std::string& uid, const std::string& lessonId,
                                          const std::string& courseId, const std::string& extData) {
    if (!sendModule_) createSendModule();
    // The flag keeps a second call from registering the module again and tells the destructor
    // whether there is something to deregister.
    if (!moduleRegistered_) {
        processThread_->RegisterModule(sendModule_.get(), RTC_FROM_HERE);
        moduleRegistered_ = true;
    }
    uid_ = uid;
    lessonId_ = lessonId;
    courseId_ = courseId;
    extData_ = extData;

    const std::string base = serviceUrl();
    std::string url = base + "/kamo/yalortc/linkmic";
    const std::string body = "uid=" + uid + "&lessonId=" + lessonId + "&streamName=" + uid + "&role=2" +
                             "&courseId=" + courseId + "&streamType=2&noDtls=1&iceFastBuild=1&extdata=" + extData +
                             "&threshold=1";
    std::string reply;
    int status = 0;
    HttpUtils::postForm(url, body, reply, status, nullptr);
    RTC_LOG(LS_INFO) << "StartMic " << url << " " << maskSecrets(reply);
    Json::Value root;
    if (!parseReply(reply, &root)) return;
    const std::string offer = root["data"]["sdp"]["sdp"].isString() ? root["data"]["sdp"]["sdp"].asString() : "";
    SdpInfo remote;
    SdpUtils::parse(remote, offer);

    IceConnectionAsync* transport = nullptr;
    {
        std::unique_ptr<IceConnectionAsync> old;
        std::lock_guard<std::mutex> lock(transportMutex_);
        // The earlier transport is closed and freed before the next one is made, so the two do not
        // run side by side.
        old = std::move(transport_);
        if (old) old->close();
        old.reset();
        if (!AppData::networkThread) {
            RTC_LOG(LS_ERROR) << "link mic: no network thread";
            return;
        }
        transport_.reset(new IceConnectionAsync(AppData::networkThread, this, true));
        transport = transport_.get();
        if (!transport->start(remote.host, remote.port, remote.ice_ufrag, remote.ice_pwd)) {
            RTC_LOG(LS_ERROR) << "link mic: transport start fail";
            return;
        }
    }
    SdpInfo local;
    // The answer has to describe the started transport, so its credentials, address and port are
    // read after start() has succeeded.
    local.ice_ufrag = transport->getLocalUfrag();
    local.ice_pwd = transport->getLocalPwd();
    const std::vector<std::string> ips = transport->getLocalIps();
    local.host = ips.empty() ? std::string("127.0.0.1") : ips.front();
    local.port = transport->getLocalPort();
    local.audio_pt = kOpusPayloadType;
    local.video_pt = kVideoPayloadType;
    local.video_rtx_pt = kVideoRtxPayloadType;
    local.audio_ssrc = localAudioSsrc_.load();
    sendModule_->SetRemoteSSRC(remote.audio_ssrc);
    {
        std::lock_guard<std::mutex> lock(transportMutex_);
        // The lock was released in between, so connect() runs only if transport_ is still the one
        // started above.
        if (transport_.get() == transport) transport->connect();
    }
    const std::string answerSdp = SdpUtils::fillOfferTemplate(local);
    Json::Value answer;
    answer["type"] = "answer";
    answer["sdp"] = answerSdp;
    const std::string answerJson = Json::StyledWriter().write(answer);

    url = base + "/kamo/yalortc/sendanswer";
    const std::string answerBody = "uid=" + uid + "&roomId=" + lessonId + "&streamName=" + uid + "&role=2" +
                                   "&streamType=2" + "&sdp=" + answerJson;
    reply.clear();
    HttpUtils::postForm(url, answerBody, reply, status, nullptr);
    RTC_LOG(LS_INFO) << maskSecrets("send answer url: " + url + " and params: " + answerBody);
    Json::Value answerReply;
    // The result is only logged inside parseReply; a refused answer does not take the transport
    // down.
    parseReply(reply, &answerReply);
}

void YaloRtcPullAndPushKamo::stopLinkMic(const std::string&, const std::string&, const std::string&) {
    // The transport and the send module stay. The transport goes at the next startLinkMic or in
    // the destructor, the module in the destructor.
    stopThreads();
}

// Works without a preceding start and when called twice, since each step first tests whether it
// has something to stop or free. Joining while connectMutex_ is held is possible because neither
// loop takes that lock.
void YaloRtcPullAndPushKamo::stopThreads() {
    std::lock_guard<std::mutex> lock(connectMutex_);
    // Both flags drop before the signal, so that encodeLoop, once woken, sees the end and does not
    // wait again. captureLoop needs no signal: with nothing to read it sleeps just 10 ms between
    // checks.
    captureRunning_ = false;
    encodeRunning_ = false;
    semaphore_.signal();
    if (captureThread_.joinable()) captureThread_.join();
    if (encodeThread_.joinable()) encodeThread_.join();
    {
        std::lock_guard<std::mutex> q(queueMutex_);
        queue_.clear();
    }
    {
        std::lock_guard<std::mutex> e(encoderMutex_);
        if (encoder_) {
            encoder_->stop();
            delete encoder_;
            encoder_ = nullptr;
        }
    }
    // captureLoop reads from capture_ without a lock, so the source may be deleted only after that
    // thread has been joined.
    if (capture_) {
        if (IYaloAudioDevice* device = getYaloAudioDevice()) device->deleteRecordAudioSource(capture_);
        capture_ = nullptr;
    }
}

bool YaloRtcPullAndPushKamo::transportConnected() {
    std::lock_guard<std::mutex> lock(transportMutex_);
    return transport_ && transport_->getState() == IceConnectionAsync::kConnected;
}

void YaloRtcPullAndPushKamo::onConnected() {
    RTC_LOG(LS_INFO) << "on pull stream connected";
    // Sent with no lock held, because the report comes back through SendRtcp, which takes
    // transportMutex_.
    if (sendModule_) sendModule_->SendRTCP(webrtc::kRtcpReport);
    std::lock_guard<std::mutex> lock(connectMutex_);
    {
        std::lock_guard<std::mutex> t(transportMutex_);
        if (!transport_) return;
    }
    // A repeated connected event keeps the running threads. Assigning to a std::thread that is
    // still joinable would terminate the process.
    if (captureRunning_ || encodeRunning_) return;
    RTC_LOG(LS_INFO) << "ice has connected";
    if (IYaloAudioDevice* device = getYaloAudioDevice()) capture_ = device->newRecordAudioSource(channels_, sampleRate_);
    {
        std::lock_guard<std::mutex> e(encoderMutex_);
        yalo::IYaloMediaCodec* codec = getYaloMediaCodec();
        encoder_ = codec ? codec->createAudioEncoder(yalo::kCodecOpusEncoder) : nullptr;
        if (encoder_) encoder_->init(this, kEncoderKbps);
    }
    // Each flag is set before its thread starts, since the loop tests it first and would otherwise
    // end at once.
    encodeRunning_ = true;
    encodeThread_ = std::thread(&YaloRtcPullAndPushKamo::encodeLoop, this);
    captureRunning_ = true;
    captureThread_ = std::thread(&YaloRtcPullAndPushKamo::captureLoop, this);
    RTC_LOG(LS_INFO) << "YaloRtcPullAndPushKamo::onConnected ,YRTCOnMicConnected";
}

void YaloRtcPullAndPushKamo::onConnectFail() {
    RTC_LOG(LS_INFO) << "on pull stream connect  fail";
    AppData::onSubscribeResult(-4, "subscribe fail,ice connnect fail", streamId_);
}

void YaloRtcPullAndPushKamo::onDisconnected() {
    RTC_LOG(LS_INFO) << "on pull stream connect disconnected";
    AppData::onStreamDisconnect(-10001, "pull stream connect disconnected", streamId_);
}

void YaloRtcPullAndPushKamo::onData(const uint8_t* data, int length) {
    if (!data || length < 2) return;
    const uint8_t type = data[1];
    // RTCP is told from RTP by version 2 and the second byte. A sender report has 200 there and
    // matches; an opus packet has 111, or 239 with the marker bit, and does not.
    const bool rtcp = (data[0] >> 6) == 2 && (type == 192 || type == 195 || (type >= 200 && type <= 207));
    if (!rtcp) return;  // RTP from the server is not used here
    // The sender SSRC is in bytes 4 to 7, big-endian, so shorter packets cannot be read.
    if (length < 8) return;
    const uint32_t sender = (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
    if (sender != localAudioSsrc_.load() || !sendModule_) return;
    sendModule_->IncomingRtcpPacket(data, static_cast<size_t>(length));
}

bool YaloRtcPullAndPushKamo::SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions&) {
    std::lock_guard<std::mutex> lock(transportMutex_);
    // A packet that arrives while there is no transport is dropped, and the module is still told
    // true.
    if (transport_) transport_->sendData(packet, static_cast<int>(length));
    return true;
}

bool YaloRtcPullAndPushKamo::SendRtcp(const uint8_t* packet, size_t length) {
    std::lock_guard<std::mutex> lock(transportMutex_);
    if (transport_) transport_->sendData(packet, static_cast<int>(length));
    return true;
}

void YaloRtcPullAndPushKamo::onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) {
    if (!transportConnected() || !sendModule_) return;
    // 127 is the quietest value of the audio level extension, which fits samples that encodeLoop
    // has zeroed.
    sendModule_->SetAudioLevel(127);
    // The timestamp is in milliseconds and RTP wants clock units: at 48000 Hz, 20 ms becomes 20 *
    // 48 = 960.
    sendModule_->SendOutgoingData(webrtc::kAudioFrameSpeech, kOpusPayloadType,
                                  timestamp * static_cast<uint32_t>(sampleRate_ / 1000), -1, data,
                                  static_cast<size_t>(length), nullptr, nullptr);
}

void YaloRtcPullAndPushKamo::captureLoop() {
    // Values in 10 ms over all channels: 48000 Hz gives 480 for mono and 960 for stereo.
    const int block = sampleRate_ * channels_ / 100;
    std::vector<int16_t> pending;
    pending.reserve(static_cast<size_t>(block));
    std::vector<int16_t> read(static_cast<size_t>(block));
    uint32_t timestamp = 0;
    bool first = true;
    std::chrono::steady_clock::time_point firstAt;
    while (captureRunning_) {
        // Asks only for what the block still lacks, so pending cannot grow past one block. After
        // 300 of 480 samples the next read asks for 180.
        const int got = capture_ ? capture_->read(read.data(), block - static_cast<int>(pending.size())) : 0;
        if (got <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Only whole 10 ms blocks are queued: a short read waits for the rest.
        pending.insert(pending.end(), read.begin(), read.begin() + got);
        if (static_cast<int>(pending.size()) < block) continue;
        const auto now = std::chrono::steady_clock::now();
        if (first) {
            first = false;
            firstAt = now;
            RTC_LOG(LS_INFO) << "get first audio frame ,time:"
                             << std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        }
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            queue_.push_back({std::move(pending), timestamp});
        }
        // The old vector was moved into the queue, so a fresh one is reserved for the next block.
        pending = std::vector<int16_t>();
        pending.reserve(static_cast<size_t>(block));
        semaphore_.signal();
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - firstAt).count();
        // Logs when the audio lags the wall clock: a block stamped 90 that completes 150 ms after
        // the first one is 60 ms behind.
        if (elapsed - int64_t(timestamp) > 50)
            RTC_LOG(LS_INFO) << "audio ts:" << timestamp << ",t:" << elapsed << ",diff:" << elapsed - timestamp;
        // Advances per queued block and not by the clock, so a stall in capture leaves no gap in
        // the timestamps.
        timestamp += 10;
    }
}

void YaloRtcPullAndPushKamo::encodeLoop() {
    RTC_LOG(LS_INFO) << "start audio encode thread";
    while (encodeRunning_) {
        Chunk chunk;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (!queue_.empty()) {
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        // An empty chunk means the queue had nothing. A backlog is worked off without waiting, and
        // a surplus wake-up only leads to another look at the queue.
        if (chunk.samples.empty()) {
            semaphore_.wait();
            continue;
        }
        // The link-mic stream carries silence at the microphone's pace.
        std::fill(chunk.samples.begin(), chunk.samples.end(), 0);
        std::unique_ptr<yalo::AudioFrameImpl> frame(yalo::AudioFrameImpl::create(
            channels_, sampleRate_, static_cast<int32_t>(chunk.samples.size()), chunk.samples.data()));
        // stopThreads deletes the encoder under the same lock. Without an encoder the chunk is
        // simply dropped.
        std::lock_guard<std::mutex> e(encoderMutex_);
        if (frame && encoder_) encoder_->encode(frame.get(), static_cast<int>(chunk.timestampMs));
    }
}

}  // namespace yrtc

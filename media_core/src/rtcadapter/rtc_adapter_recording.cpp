// Statistics maps, the local FLV recording, the voice recording, the delay
// checker and the reachability tests.
#include "YRtcExtVideoSource.h"
#include "engine_room_config.h"
#include "rtc_base/logging.h"
#include "yrtc_entry.h"

namespace rtcadapter {

namespace {

// The fields every map copies.
void copyCommon(const yrtc::StreamStatistics& s, yalo::StreamStatistics* r) {
    r->pktLost = s.pktLost;
    r->rtt = s.rtt;
    r->fps = s.fps;
    r->videoBitrate = s.videoBitrate;
    r->audioBitrate = s.audioBitrate;
    r->videoBreakRate = static_cast<double>(s.videoBreakRate);
    r->quality = s.quality;
}

}  // namespace

// The stack's record, field by field (its names for the remote-only values
// are remoteA..remoteF and remoteSeries):
//   remoteA video media fps, remoteB video view fps, remoteC audio media fps,
//   remoteD audio view fps, remoteE video block count, remoteSeries video
//   block times, remoteF peer-to-peer delay.
yalo::StreamStatistics fromRtcRemote(const yrtc::StreamStatistics& s) {
    // A field not assigned here keeps what the new record was built with, so the sending rates
    // stay unset in a remote record. The tests list the fields that a map leaves non-zero.
    yalo::StreamStatistics r;
    copyCommon(s, &r);
    r.recvVideoMediaFps = s.remoteA;
    r.recvVideoViewFps = s.remoteB;
    r.audioFps = s.afps;
    r.recvAudioMediaFps = s.remoteC;
    r.recvAudioViewFps = s.remoteD;
    r.videoBreakCount = s.remoteE;
    r.videoBreakTimes.assign(s.remoteSeries.begin(), s.remoteSeries.end());
    r.audioBreakRate = static_cast<double>(s.audioBreakRate);
    r.delay = s.delay;
    r.p2pDelay = s.remoteF;
    r.audioJitter = s.audioJitter;
    r.videoJitter = s.videoJitter;
    r.audioPktLost = s.audioPktLost;
    r.audioVol = s.audioVol;
    return r;
}

// Takes the common fields and the two video rates only. Audio rates, delay, jitter and block
// counts are left unset even when the stack's record carries values for them.
yalo::StreamStatistics fromKamoRemote(const yrtc::StreamStatistics& s) {
    yalo::StreamStatistics r;
    copyCommon(s, &r);
    r.recvVideoMediaFps = s.remoteA;
    r.recvVideoViewFps = s.remoteB;
    return r;
}

// The sending rates come from the fields with plain names, not from remoteA..remoteF. Block count,
// block times and peer-to-peer delay have no place in a local record and are not copied.
yalo::StreamStatistics fromRtcLocal(const yrtc::StreamStatistics& s) {
    yalo::StreamStatistics r;
    copyCommon(s, &r);
    r.sendVideoViewFps = s.vViewFps;
    r.sendVideoMediaFps = s.vMediaFps;
    r.audioFps = s.afps;
    r.sendAudioViewFps = s.aViewFps;
    r.sendAudioMediaFps = s.aMediaFps;
    r.audioBreakRate = static_cast<double>(s.audioBreakRate);
    r.delay = s.delay;
    r.audioJitter = s.audioJitter;
    r.videoJitter = s.videoJitter;
    r.audioPktLost = s.audioPktLost;
    r.audioVol = s.audioVol;
    return r;
}

// Differs from fromRtcLocal in three ways: audioBreakRate and videoJitter are not copied, and the
// audio media rate is read from remoteD. With remoteD 12 and aMediaFps 10, sendAudioMediaFps
// becomes 12.
yalo::StreamStatistics fromKamoLocal(const yrtc::StreamStatistics& s) {
    yalo::StreamStatistics r;
    copyCommon(s, &r);
    r.sendVideoViewFps = s.vViewFps;
    r.sendVideoMediaFps = s.vMediaFps;
    r.audioFps = s.afps;
    r.sendAudioViewFps = s.aViewFps;
    r.sendAudioMediaFps = s.remoteD;  // the Kamo publisher reports it there
    r.delay = s.delay;
    r.audioJitter = s.audioJitter;
    r.audioPktLost = s.audioPktLost;
    r.audioVol = s.audioVol;
    return r;
}

DotStructTiming fromRtcTiming(const yrtc::TimeStatistics& t) {
    DotStructTiming r;
    r.rtcHostElapsed = t.rtcHostElapsed;
    r.retryRtcHost = t.retryRtcHost;
    r.rtcHost = t.rtcHost;
    r.sdpOfferElapsed = t.sdpOfferElapsed;
    r.iceElapsed = t.iceElapsed;
    r.firstRtpElapsed = t.firstRtpElapsed;
    r.firstVideoElapsed = t.firstVideoElapsed;
    r.firstVideoAbsTime = t.firstVideoAbsTime;
    r.lastVideoAbsTime = t.lastVideoAbsTime;
    r.country = t.country;
    // From here three names change on the way: city goes to area, isp to dma and ntpOffsetMs to
    // reserved.
    r.area = t.city;
    r.dma = t.isp;
    r.reserved = t.ntpOffsetMs;
    return r;
}

// Cuts at the first underscore only, so a user id may itself contain one: "a_b_c" gives "b_c". An
// id without an underscore is returned whole.
std::string userOfStream(const std::string& streamId) {
    const size_t sep = streamId.find('_');
    return sep == std::string::npos ? streamId : streamId.substr(sep + 1);
}

// Returns an empty string when there is no "//", so "api.example.com:8080" yields nothing;
// startPingTests takes the empty result as a reason to skip that test.
std::string hostOfServer(const std::string& server) {
    const size_t scheme = server.find("//");
    if (scheme == std::string::npos) return std::string();
    std::string host = server.substr(scheme + 2);
    // The path, query and fragment go first, so that an '@' or ':' inside them cannot be taken for
    // part of the host.
    host = host.substr(0, host.find_first_of("/?#"));
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host = host.substr(at + 1);
    // An IPv6 address contains colons itself, so it is taken from between its brackets: for
    // "[::1]:80" the ']' is at 4, and 3 characters from position 1 give "::1".
    if (!host.empty() && host[0] == '[') return host.substr(1, host.find(']') - 1);
    return host.substr(0, host.find(':'));
}

}  // namespace rtcadapter

// recordPath is a prefix, not a folder: "rec/" at clock 500 gives "rec/_500.flv". The recorder and
// the encoder are set up under their own locks, one after the other and never nested.
void YRtcExtVideoSource::startLocalRecording(const std::string& recordPath) {
    RTC_LOG(LS_INFO) << "start yrtc record";
    const std::string path = recordPath + "_" + std::to_string(nowMs()) + ".flv";
    RTC_LOG(LS_INFO) << "yrtc record file:" << path;
    {
        std::lock_guard<std::mutex> lock(recordLock_);
        // A recorder that is still there is used again with the new path; only a missing one is
        // created.
        if (!recorder_) recorder_.reset(new FlvRecorder());
        recorderOpen_ = recorder_->start_record(path.c_str(), channels_, sampleRate_, fps_, width_, height_);
    }
    firstAudioTimeMs_ = 0;
    std::lock_guard<std::mutex> lock(encoderLock_);
    // An encoder left from an earlier start is stopped and deleted first. The pointer is a raw one
    // owned here, so overwriting it would leak the old encoder.
    if (m_audioAACEncoder) {
        m_audioAACEncoder->stop();
        delete m_audioAACEncoder;
        m_audioAACEncoder = nullptr;
    }
    m_audioAACEncoder = getYaloMediaCodec()->createAudioEncoder(yalo::kCodecAacEncoder);
    // Without an encoder the recorder stays as it was started. The cast selects the base through
    // which the encoder sees this object, which therefore has to outlive the encoder.
    if (m_audioAACEncoder) m_audioAACEncoder->init(static_cast<rtcadapter::OwnAacSink*>(this), audioBitrate_);
}

// The encoder that has this object as its sink goes first and the recorder after it, so the
// encoder is already stopped when the file is closed.
void YRtcExtVideoSource::stopLocalRecording() {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::m_audioAACEncoder release";
    {
        std::lock_guard<std::mutex> lock(encoderLock_);
        if (m_audioAACEncoder) {
            m_audioAACEncoder->stop();
            delete m_audioAACEncoder;
            m_audioAACEncoder = nullptr;
        }
    }
    std::lock_guard<std::mutex> lock(recordLock_);
    recorder_.reset();  // closes the file
    recorderOpen_ = false;
}

// Asks the recorder itself instead of reading recorderOpen_, and answers false when there is no
// recorder.
bool YRtcExtVideoSource::recordingOpen() {
    std::lock_guard<std::mutex> lock(recordLock_);
    return recorder_ && recorder_->isOpen();
}

void YRtcExtVideoSource::startVoiceRecord(std::string prefix, IVoiceRecordEvent* listener) {
    std::lock_guard<std::mutex> lock(voiceLock_);
    // A start during a running recording is ignored: the first file goes on, and the new prefix
    // and listener are dropped.
    if (voiceRecorder_) return;
    const std::string name = prefix + std::to_string(nowMs()) + ".m4a";
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::startVoiceRecord " << name;
    voiceRecorder_.reset(new AudioDevTest(options_.nowMs));
    int sampleRate = sampleRate_;
    int channels = channels_;
    // The bitrate is read from the engine-wide configuration at this moment, while sample rate and
    // channels are the adapter's own values.
    int bitrate = yalo::engineRoomConfig().audioBitrate;
    voiceRecorder_->startConvert(name.c_str(), sampleRate, channels, bitrate, listener);
}

// The recorder is moved out under the lock and stopped after it is released, so voiceRecording and
// voicePendingBlocks need not wait for stopConvert. A second call finds nothing and returns.
void YRtcExtVideoSource::stopVoiceRecord() {
    std::unique_ptr<AudioDevTest> recorder;
    {
        std::lock_guard<std::mutex> lock(voiceLock_);
        recorder = std::move(voiceRecorder_);
    }
    if (!recorder) return;
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::stopVoiceRecord";
    recorder->stopConvert();
}

size_t YRtcExtVideoSource::voicePendingBlocks() {
    std::lock_guard<std::mutex> lock(voiceLock_);
    return voiceRecorder_ ? voiceRecorder_->pendingBlocks() : 0;
}

bool YRtcExtVideoSource::voiceRecording() {
    std::lock_guard<std::mutex> lock(voiceLock_);
    return voiceRecorder_ && voiceRecorder_->started();
}

// While a checker exists the call does nothing, so another host takes effect only after
// stopNetSpeedChecker.
void YRtcExtVideoSource::startNetSpeedChecker(std::string host) {
    std::lock_guard<std::mutex> lock(checkerLock_);
    if (netSpeedChecker_) return;
    netSpeedChecker_.reset(new NetSpeedChecker(options_.ping));
    netSpeedChecker_->startTest(host, false);
}

// Follows the pattern of stopVoiceRecord: stopTest runs without checkerLock_, so getNetDelay is
// not held up by it.
void YRtcExtVideoSource::stopNetSpeedChecker() {
    std::unique_ptr<NetSpeedChecker> checker;
    {
        std::lock_guard<std::mutex> lock(checkerLock_);
        checker = std::move(netSpeedChecker_);
    }
    if (!checker) return;
    checker->stopTest();
    RTC_LOG(LS_INFO) << "stop net speed checker";
}

// Without a checker both outputs stay untouched, so a caller has to set them beforehand to tell
// the two outcomes apart.
void YRtcExtVideoSource::getNetDelay(int* delay, int* avgDelay) {
    std::lock_guard<std::mutex> lock(checkerLock_);
    RTC_LOG(LS_INFO) << "RtcPublisher::getNetDelay";
    if (!netSpeedChecker_) {
        RTC_LOG(LS_INFO) << "RtcPublisher::getNetDelay netSpeedChecker is null";
        return;
    }
    netSpeedChecker_->getResult(delay, avgDelay);
    RTC_LOG(LS_INFO) << "RtcPublisher::getNetDelay netSpeedChecker is not null,delay=" << (delay ? *delay : 0)
                     << ",avgDelay=" << (avgDelay ? *avgDelay : 0);
}

// The first two tests are skipped when their address is unknown: no stack entry or no publish
// address, or an API server without "//". The public host is pinged regardless.
void YRtcExtVideoSource::startPingTests() {
    yrtc::IYRTC* rtc = yrtc::rtcEntry();
    const std::string rtcServer = rtc ? rtc->getPublishIP() : std::string();
    if (!rtcServer.empty()) rtcServerPing_.start(rtcServer, true, false);
    const std::string apiHost = rtcadapter::hostOfServer(yalo::engineRoomConfig().apiServer);
    if (!apiHost.empty()) apiServerPing_.start(apiHost, true, true);
    publicHostPing_.start(options_.publicPingHost, false, true);
}

void YRtcExtVideoSource::stopPingTests() {
    rtcServerPing_.stop();
    apiServerPing_.stop();
    publicHostPing_.stop();
}

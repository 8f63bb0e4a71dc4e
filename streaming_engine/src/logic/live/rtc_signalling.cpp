/*
 * Negotiates a WebRTC push: it asks media nodes one after another for an SDP offer, hands the
 * first usable one to the push kind and sends that kind's answer back to the same node. Each begin
 * and end raises the attempt number, and replies carry the number they were asked under, so a late
 * reply cannot disturb a newer attempt. RtcPushKind supplies the network calls as hooks, builds
 * the chain's elements and keeps the connection times for the report.
 */
#include "live/rtc_signalling.h"

#include <algorithm>
#include <mutex>

#include "iyms_thread.h"
#include "rtc_base/helpers.h"
#include "rtc_logging.h"
#include "http/yms_sdp.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_utils.h"

namespace yms {

namespace {

int64_t nowMs() { return yms_core::getTimestampMs(); }

// The RTC pushes' events carry code 1 and need an owner; the sink runs the
// record event; connect pauses the capture and publish resumes it.
const PushKindRules kRules;

std::mutex g_randomMutex;
RtcSignalling::RandomText& randomSlot() {
  // Allocated once and never destroyed, so it stays valid for threads still running at process
  // exit. Callers hold g_randomMutex while they touch it.
  static auto* slot = new RtcSignalling::RandomText();
  return *slot;
}

}  // namespace

RtcSignalling::RtcSignalling(const char* kind, Hooks hooks) : _kind(kind), _hooks(std::move(hooks)) {}

// True means only that the first node was asked; later failure arrives through the giveUp hook. An
// empty list returns false and does not call giveUp.
bool RtcSignalling::begin(const std::vector<RtcHostContext>& nodes) {
  const uint64_t attempt = ++_attempt;
  _stopped = false;
  _accepted = false;
  _node = RtcHostContext();
  _nodes = nodes;
  RTC_LOG(LS_INFO) << _kind << " signalling attempt " << attempt << " over " << _nodes.size() << " nodes";
  if (_nodes.empty()) {
    RTC_LOG(LS_ERROR) << "_ssp_context.yrtc_node_info size is 0";
    return false;
  }
  ask(attempt, 0);
  return true;
}

void RtcSignalling::end(std::function<void(int64_t)> stopCost) {
  _stopped = true;
  // Raising the number here turns replies still under way into replies of an ended attempt.
  ++_attempt;
  // Only a node that gave us its offer has a stream to stop.
  if (!_accepted) return;
  // Cleared before sending, so a second end sends no second stop.
  _accepted = false;
  if (!_hooks.sendStop) return;
  const int64_t t0 = nowMs();
  // The reply captures only the start time and the callback, not this, so it can arrive after the
  // object is gone.
  _hooks.sendStop(_node, [t0, stopCost = std::move(stopCost)](bool, int, const std::string&) {
    if (stopCost) stopCost(nowMs() - t0);
  });
}

// Asks one node at a time; the reply handler calls this again with the next index. At most
// kMaxNodes nodes are tried, however long the list is.
void RtcSignalling::ask(uint64_t attempt, size_t index) {
  const size_t limit = std::min(_nodes.size(), kMaxNodes);
  if (index >= limit) {
    RTC_LOG(LS_ERROR) << _kind << " no node gave an offer (" << limit << " asked)";
    if (_hooks.giveUp) _hooks.giveUp();
    return;
  }
  const RtcHostContext& node = _nodes[index];
  RTC_LOG(LS_INFO) << _kind << " asks node " << index << " cip=" << node.cip << " cip_in=" << node.cip_in;
  const int64_t t0 = nowMs();
  // The reply keeps the index rather than the node reference, because another begin replaces
  // _nodes.
  _hooks.askOffer(node, [this, attempt, index, t0](bool ok, int code, const std::string& text,
                                                   const std::string& sdp, const std::string&) {
    onOfferReply(attempt, index, t0, ok, code, text, sdp);
  });
}

void RtcSignalling::onOfferReply(uint64_t attempt, size_t index, int64_t t0, bool ok, int code,
                                 const std::string& text, const std::string& sdp) {
  // This check comes first because the index refers to the list of its own attempt.
  if (!current(attempt)) {
    RTC_LOG(LS_INFO) << _kind << " offer reply of an ended attempt ignored";
    return;
  }
  // A nonzero code is reported but does not by itself reject the node; a failed request or an
  // empty SDP does.
  if (code != 0 && _hooks.onServiceError) _hooks.onServiceError(code, text, "offer");
  if (!ok || sdp.empty()) {
    ask(attempt, index + 1);
    return;
  }
  RTC_LOG(LS_INFO) << _kind << " [offer sdp] sdp[" << redactSecrets(sdp) << "] host_index:" << index
                   << ",yrtc_node_info size:" << _nodes.size();
  Offer offer;
  offer.attempt = attempt;
  offer.index = index;
  // Points into _nodes, so it holds only until the next begin; a hook that needs the node later
  // must copy it.
  offer.node = &_nodes[index];
  // Measured from this node's own request, so time lost on earlier nodes is not included.
  offer.costMs = nowMs() - t0;
  offer.sdp = sdp;
  // The node is the one to stop from here on, whatever the set-up makes of it.
  _node = _nodes[index];
  // Set before the hook runs, so an end called from inside onOffer still sends the stop.
  _accepted = true;
  switch (_hooks.onOffer ? _hooks.onOffer(offer) : OfferVerdict::kFailed) {
    case OfferVerdict::kStarted:
      return;
    case OfferVerdict::kNextNode:
      _accepted = false;
      ask(attempt, index + 1);
      return;
    case OfferVerdict::kFailed:
      // The hook may have ended the attempt itself, hence the second check. _accepted stays true,
      // so a later end still tells this node to stop.
      if (current(attempt) && _hooks.giveUp) _hooks.giveUp();
      return;
  }
}

void RtcSignalling::answer(uint64_t attempt, const std::string& sdp) {
  if (!current(attempt) || !_hooks.sendAnswer) return;
  _hooks.sendAnswer(_node, sdp, [this, attempt](bool ok, int code, const std::string& text) {
    if (!current(attempt)) {
      RTC_LOG(LS_INFO) << _kind << " answer reply of an ended attempt ignored";
      return;
    }
    // Stricter than the offer: success needs both ok and code 0. A refused answer gives up at once
    // and tries no further node.
    if (ok && code == 0) return;
    if (_hooks.onServiceError) _hooks.onServiceError(code, text, "answer");
    RTC_LOG(LS_WARNING) << "[Send push answer failed], result[" << (ok ? 1 : 0) << "] err_no[" << code
                        << "] err_msg[" << text << "] (" << _kind << ")";
    if (_hooks.giveUp) _hooks.giveUp();
  });
}

void RtcSignalling::setRandomTextForTest(RandomText random) {
  std::lock_guard<std::mutex> lock(g_randomMutex);
  randomSlot() = std::move(random);
}

bool RtcSignalling::makeIceText(size_t length, std::string* out) {
  RandomText random;
  {
    std::lock_guard<std::mutex> lock(g_randomMutex);
    // The function is copied under the lock and called outside it, so a slow generator, or one
    // that sets a new generator, cannot block on this mutex.
    random = randomSlot();
  }
  bool ok = random ? random(length, out) : rtc::CreateRandomString(length, out);
  if (!ok || out->size() != length) return false;
  // Swapping characters one for one keeps the length checked above: "x+y/" becomes "xay/".
  std::replace(out->begin(), out->end(), '+', 'a');
  return true;
}

bool RtcSignalling::makeLocalIce(std::string* ufrag, std::string* pwd) {
  // ICE requires at least 4 characters for the fragment and 22 for the password, so these lengths
  // must not shrink below that.
  return makeIceText(4, ufrag) && makeIceText(24, pwd);
}

bool RtcSignalling::takePushOffer(const std::string& sdp, std::string* ufrag, std::string* pwd, SdpInfo* offer,
                                  int32_t* channel, int32_t* sampleRate) {
  // The credentials come first, so when they fail the offer, channel and sample rate are left
  // untouched.
  if (!makeLocalIce(ufrag, pwd)) return false;
  offer->parseOfferSdp(sdp);
  offer->printSdpInfo();
  *channel = offer->audio_channel;
  *sampleRate = offer->audio_sample_rate;
  return true;
}

// The remote half comes from the node's offer and the local half from makeLocalIce. The answer
// must carry the same local pair, or the node's connectivity checks will not match.
void RtcSignalling::putIcePair(yms_core::YmsJsonObject& element, const SdpInfo& remote, const std::string& localUfrag,
                               const std::string& localPwd) {
  element["remoteHost"] = remote.host;
  element["remotePort"] = static_cast<int>(remote.port);
  element["remoteUfrag"] = remote.ice_ufrag;
  element["remotePwd"] = remote.ice_pwd;
  element["localUfrag"] = localUfrag;
  element["localPwd"] = localPwd;
}

bool RtcSignalling::localAddress(yms_core::IMediaObj* element, std::string* host, uint16_t* port) {
  if (!element) return false;
  yms_core::YmsJsonValue local;
  if (!local.fromJson(element->getLocalAddress())) return false;
  yms_core::YmsJsonObject o = local.toObject();
  int p = 0;
  if (const auto* h = o.find("host")) *host = h->toString();
  if (const auto* v = o.find("port")) p = v->toInt(0);
  // The range is tested before narrowing, since 70000 would otherwise wrap to port 4464. On
  // failure the port is not written, but the host may already be.
  if (host->empty() || p <= 0 || p > 65535) return false;
  *port = static_cast<uint16_t>(p);
  return true;
}

// ---- RtcPushKind ---------------------------------------------------------------------------

RtcPushKind::RtcPushKind(const PushKindTexts& texts, YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner)
    : MixingPushKind(texts, kRules, event, owner), _signalling(texts.kind, signallingHooks()) {}

void RtcPushKind::createRtcChain(const char* videoSource, std::initializer_list<ElementSlot> encoders,
                                 const char* sinkName) {
  createChain(videoSource);
  _audio_call_src = yms_core::createMediaSrc("WebrtcAudioSrc");
  createFilters(encoders);
  // The call sound has a source and an Opus encoder of its own beside the main audio encoder, so
  // the two can be fed separately.
  createFilters({{&_audio_encoder, "OpusEncoderMediaFilter"}, {&_audio_call_encoder, "OpusEncoderMediaFilter"}});
  _metaDataInteractiveSrc = yms_core::createMediaSrc("MetaDataInteractiveSrc");
  _sink = yms_core::createMediaSink(sinkName);
}

void RtcPushKind::keepSetup(const std::string& setup) {
  std::lock_guard<std::mutex> lock(_setupMutex);
  _setup = setup;
}

std::string RtcPushKind::setupDocument() const {
  std::lock_guard<std::mutex> lock(_setupMutex);
  return _setup;
}

RtcSignalling::Hooks RtcPushKind::signallingHooks() {
  // Runs while the object is still being constructed, so the lambdas only capture this and call
  // nothing yet. Stream name and contexts are read when a hook fires, not now.
  RtcSignalling::Hooks h;
  h.askOffer = [this](const RtcHostContext& node, OfferCallback reply) { askOffer(node, std::move(reply)); };
  h.sendAnswer = [this](const RtcHostContext& node, const std::string& sdp, SignalCallback reply) {
    HttpSendAnswer(_stream_name, true, node, _engine_config, _ssp_context, sdp, std::move(reply), this);
  };
  h.sendStop = [this](const RtcHostContext& node, SignalCallback reply) {
    if (_texts.sendStop) RTC_LOG(LS_INFO) << _texts.sendStop;
    stopStreamAsync(_stream_name, true, node, _engine_config, _ssp_context, std::move(reply), this);
  };
  h.onOffer = [this](const RtcSignalling::Offer& offer) { return onOffer(offer); };
  h.giveUp = [this] { raiseStartFailed(SignalStartFailed, this, this); };
  return h;
}

void RtcPushKind::takeOfferNode(const RtcHostContext& node, int64_t costMs) {
  _reportInfo.tmode = node.mode;
  _reportInfo.rtcHost = node.cip;
  _reportInfo.rtcHostIn = node.cip_in;
  _reportInfo.pushTime = static_cast<int32_t>(costMs);
}

void RtcPushKind::sinkStarted() {
  // Read before the reset at the end and copied into the task, which may run after _retryCount is
  // 0 again. Two retries are reported as 3 connection attempts.
  const int tries = _retryCount.load();
  if (_texts.sinkStarted) RTC_LOG(LS_INFO) << _texts.sinkStarted << tries;
  yms_core::WorkThreadAsyncInvoke(
      [this, tries] {
        _reportInfo.isIceConnected = true;
        const int64_t setup = _setupMs.load();
        // A set-up time of 0 means none was recorded; subtracting it would report the whole clock
        // value as the ICE time.
        if (setup > 0) _reportInfo.iceTime = static_cast<int32_t>(nowMs() - setup);
        _reportInfo.iceConnectTimes = tries + 1;
      },
      this);
  _retryCount = 0;
}

void RtcPushKind::startFailed(yms_core::IMediaObj* obj, int32_t error) {
  if (_texts.startFailed)
    RTC_LOG(LS_ERROR) << _texts.startFailed << (obj ? obj->className() : std::string("?")) << " " << error;
  // A failed start still records how long it lasted, but leaves the connected flag and the retry
  // count alone.
  yms_core::WorkThreadAsyncInvoke(
      [this] {
        const int64_t setup = _setupMs.load();
        if (setup != 0) _reportInfo.iceTime = static_cast<int32_t>(nowMs() - setup);
      },
      this);
}

}  // namespace yms

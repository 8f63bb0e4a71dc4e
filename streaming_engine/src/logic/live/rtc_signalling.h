#pragma once

// The signalling walk shared by the RTC kinds (pull, push, multi-layer push):
// one start attempt asks the schedule's RTC nodes for an offer one after the
// other (at most ten), hands the first usable offer to the kind, posts the
// kind's answer and gives up through the kind's hook when no node offers or
// the answer is refused. Every attempt has a number: replies of an attempt
// that a later start or a stop has ended are dropped, so a late offer never
// builds a chain and a late refusal never fails a healthy attempt.
//
// Replies come back on the core work thread and only while the owning kind is
// registered with the thread hub (the service client's contract); the kind
// detaches before its members go.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/yms_http.h"
#include "http/yms_ssp_context.h"
#include "imedia_stream.h"
#include "yms/yms_engine_options.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_thread.h"

namespace yms {

struct SdpInfo;

class RtcSignalling {
 public:
  // At most this many nodes of the list are asked in one attempt.
  static constexpr size_t kMaxNodes = 10;

  // What the kind decides about an offer it was handed.
  enum class OfferVerdict {
    kStarted,  // the chain runs; the attempt waits for the answer reply
    kNextNode, // this node's offer cannot be used: ask the next one
    kFailed,   // the set-up failed: give up (no further node is asked)
  };
  struct Offer {
    uint64_t attempt = 0;
    size_t index = 0;
    const RtcHostContext* node = nullptr;
    int64_t costMs = 0;  // from the offer request to its reply
    std::string sdp;
  };

  struct Hooks {
    // Sends the offer request of the kind's form (push or pull) for `node`.
    std::function<void(const RtcHostContext& node, OfferCallback reply)> askOffer;
    // Sends the answer of the kind's form.
    std::function<void(const RtcHostContext& node, const std::string& sdp, SignalCallback reply)> sendAnswer;
    // Sends the stop request of the kind's form; `reply` stores the stop cost.
    std::function<void(const RtcHostContext& node, SignalCallback reply)> sendStop;
    // A non-empty offer of the current attempt.
    std::function<OfferVerdict(const Offer& offer)> onOffer;
    // The attempt cannot complete (the kind raises its start-failure signal).
    std::function<void()> giveUp;
    // Optional: a reply with a service error code ("offer", "answer").
    std::function<void(int code, const std::string& text, const char* tag)> onServiceError;
  };

  RtcSignalling(const char* kind, Hooks hooks);

  // Begins a new attempt over `nodes` (copied); earlier attempts end. False
  // (nothing asked) when the list is empty.
  bool begin(const std::vector<RtcHostContext>& nodes);
  // Ends the current attempt: its replies are dropped from now on. When a
  // node gave its offer in it, that node is sent the stop request.
  void end(std::function<void(int64_t costMs)> stopCost = nullptr);
  bool current(uint64_t attempt) const { return attempt == _attempt.load() && !_stopped.load(); }
  uint64_t attempt() const { return _attempt.load(); }
  bool stopped() const { return _stopped.load(); }
  // Posts the answer of the current attempt; a refusal gives up while that
  // attempt is still current.
  void answer(uint64_t attempt, const std::string& sdp);
  // The node whose offer the current attempt took (empty before).
  const RtcHostContext& node() const { return _node; }
  bool accepted() const { return _accepted; }

  // Local ICE credentials: `length` characters of the Base64 alphabet without
  // "+" (each "+" becomes "a"). False when no randomness was had.
  using RandomText = std::function<bool(size_t length, std::string* out)>;
  static bool makeIceText(size_t length, std::string* out);
  // A chain's local ICE credentials: a 4-character ufrag, then a
  // 24-character password. False when no randomness was had.
  static bool makeLocalIce(std::string* ufrag, std::string* pwd);
  // The first steps of an RTC push chain's start for an offer: local ICE
  // credentials, then the offer read (and printed) into `offer`, its audio
  // channel and rate into the kind's `channel` and `sampleRate`. False, with
  // the offer left unread, when no randomness was had for the credentials.
  static bool takePushOffer(const std::string& sdp, std::string* ufrag, std::string* pwd, SdpInfo* offer,
                            int32_t* channel, int32_t* sampleRate);
  // The ICE pair of a chain's RTC element, in this order: the offer's
  // "remoteHost", "remotePort", "remoteUfrag" and "remotePwd", then
  // "localUfrag" and "localPwd".
  static void putIcePair(yms_core::YmsJsonObject& element, const SdpInfo& remote, const std::string& localUfrag,
                         const std::string& localPwd);
  // The source of local ICE credentials (tests fail it); null restores the default.
  static void setRandomTextForTest(RandomText random);

  // "host" and "port" of an element's local-address JSON; false when either
  // is missing or the port is outside 1..65535.
  static bool localAddress(yms_core::IMediaObj* element, std::string* host, uint16_t* port);

 private:
  void ask(uint64_t attempt, size_t index);
  void onOfferReply(uint64_t attempt, size_t index, int64_t t0, bool ok, int code, const std::string& text,
                    const std::string& sdp);

  const char* const _kind;
  Hooks _hooks;
  std::vector<RtcHostContext> _nodes;
  std::atomic<uint64_t> _attempt{0};
  std::atomic<bool> _stopped{false};
  bool _accepted = false;
  RtcHostContext _node;
};

// What the two RTC push kinds share: the signalling walk in the push form
// (the answer, the stop request and giving up are the same for both; the
// offer request and what an offer starts are the kind's), the Opus sound
// with its call audio and a mixed-in source, and the connection figures of
// their start and stop report (the node of the accepted offer, the ICE time
// and tries, taken on the core work thread).
class RtcPushKind : public yms_core::YmsThreadConsumer, public MixingPushKind {
 public:
  RtcPushKind(const PushKindTexts& texts, YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner);
  std::string getAudioEncoderType() override { return "opus"; }
  int retryCount() const { return _retryCount.load(); }
  // What the last chain set-up handed the chain (tests read it).
  std::string setupDocument() const;
  const PushStreamConfig& config() const { return _cfg; }

 protected:
  // The chain and its elements, in this order: the capture (`createChain`)
  // and the call audio's capture, the kind's video `encoders`, both Opus
  // encoders, the side-information source and the sink `sinkName`.
  void createRtcChain(const char* videoSource, std::initializer_list<ElementSlot> encoders, const char* sinkName);
  // Keeps the set-up document of a chain start.
  void keepSetup(const std::string& setup);
  // The kind's offer request for `node`, and what it does with an offer.
  virtual void askOffer(const RtcHostContext& node, OfferCallback reply) = 0;
  virtual RtcSignalling::OfferVerdict onOffer(const RtcSignalling::Offer& offer) = 0;

  // The node and signalling time of the accepted offer.
  void takeOfferNode(const RtcHostContext& node, int64_t costMs);
  // The sink started: ICE connected after the time since the chain set-up.
  void sinkStarted() override;
  // The time since the chain set-up, also when the start failed.
  void startFailed(yms_core::IMediaObj* obj, int32_t error) override;

  std::atomic<int> _retryCount{0};
  std::atomic<int64_t> _setupMs{0};  // when the chain set-up began
  StreamReportInfo _reportInfo;
  RtcSignalling _signalling;
  std::shared_ptr<yms_core::IMediaObj> _audio_call_src;
  std::shared_ptr<yms_core::IMediaObj> _audio_encoder;
  std::shared_ptr<yms_core::IMediaObj> _audio_call_encoder;
  // The call-audio consumer is on the microphone and the call encoder in the chain (work thread).
  bool _callAudioOn = false;

 private:
  RtcSignalling::Hooks signallingHooks();

  mutable std::mutex _setupMutex;
  std::string _setup;
};

}  // namespace yms

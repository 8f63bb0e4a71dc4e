#pragma once

// The multi-layer RTC push kind: the camera as up to three simulcast layers
// ("u" full size, "h" half, "s" quarter) out of one layered encoder, with
// Opus sound, to the layered RTC send sink, after the signalling walk shared
// with the other RTC kinds. The viewers' node picks a layer for each pull.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "http/yms_media_info_sender.h"
#include "http/yms_sdp.h"
#include "imedia_stream.h"
#include "live/rtc_signalling.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_thread.h"
#include "yms_engine_parts.h"

namespace yms {

class YmsEngineOutputStream;

// The per-layer encoder values as the layered encoder reads them.
yms_core::YmsJsonObject encodeInfoJson(const EncoderOptions& info);

class MYRtcPushStream : public RtcPushKind {
 public:
  // The SSRC block of one chain start: audio, then video and RTX of "u", "h", "s".
  struct SsrcBlock {
    uint32_t audio = 0;
    uint32_t video[3] = {0, 0, 0};
    uint32_t rtx[3] = {0, 0, 0};
  };
  static SsrcBlock ssrcBlock(uint32_t base);
  // The base of the SSRC block (the millisecond clock's low 32 bits unless a test sets one); null restores it.
  static void setSsrcBaseForTest(std::function<uint32_t()> base);

  MYRtcPushStream(YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner, int64_t originMs = 0);
  ~MYRtcPushStream() override;

  // IPushMediaStream
  void getStreamReportInfo(StreamReportInfo& info) override;

  // IYmsEngineOutputStream
  bool start() override;
  bool stop() override;
  // Runs in place (the owner calls it on the core work thread); one report each call.
  void setStreamMode(int32_t mode) override;

  // IMediaChainObjectCallback (the sink's events are the base's)
  void onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) override;
  void onFilterEvent(yms_core::IMediaObj* obj, const std::string& event) override;

  // AudioConsumer: the sound of a mixed-in source.
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override;

  // The chain's setup document for an offer (and the answer's layer indices).
  yms_core::YmsJsonObject buildSetup(const SdpInfo& offer, const std::string& localUfrag, const std::string& localPwd,
                                     uint32_t ssrcBase, std::set<int>* answerLayers);
  // What the last chain start answered (tests).
  std::string answerSdp() const;
  bool layerFlag(int answerIndex) const { return answerIndex >= 0 && answerIndex < 3 && _layers[answerIndex].load(); }
  uint64_t attempt() const { return _signalling.attempt(); }

 protected:
  // build: the class's picture settings, mutes, the reliable sender and the layers asked for.
  void configure() override;
  // The offer request names the capture binding's media and asks for layers.
  void askOffer(const RtcHostContext& node, OfferCallback reply) override;
  RtcSignalling::OfferVerdict onOffer(const RtcSignalling::Offer& offer) override;
  // A failed video encoder fails the connection too.
  void elementError(yms_core::IMediaObj* obj, int32_t error) override;
  // The node's mode and the place.
  void qosTaken(OutputStreamQosStat& stat) override;

 private:
  bool startChain(uint64_t attempt, const std::string& sdp);
  bool attachSource(const std::string& setup);
  void detachSource();

  const int64_t _originMs;
  std::atomic<bool> _layers[3];  // by answer index: "u", "h", "s" requested
  mutable std::mutex _answerMutex;
  std::string _answer;
};

}  // namespace yms

#pragma once

// The RTC push kind for the streaming service's own transport ("rtc" with
// provider "yrtc", one video layer): camera and microphone (or a running pull
// stream) through the core's capture elements, x264 and Opus encoders into
// the RTC send sink. The offer comes from the schedule's RTC nodes one after
// the other (the RtcSignalling walk shared with the RTC pull); the answer is
// the push template filled with our ICE credentials and SSRCs. The link-mic
// call audio, mixing of another source, side information and the record taps
// are runtime controls. A failed attempt raises SignalStartFailed; the sink's
// connection events become events of the engine-level output stream.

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

class YRtcPushStream : public RtcPushKind, public std::enable_shared_from_this<YRtcPushStream> {
 public:
  // How a link-mic mode outcome reaches the application (by default the
  // owner's engine); tests give their own.
  using ModeReport = std::function<void(const OutputStreamEventInfo& info, int mode, int code)>;
  // The clock the SSRC base is read from (milliseconds, low 32 bits).
  using SsrcClock = std::function<uint32_t()>;

  YRtcPushStream(YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner, int64_t originsMs);
  ~YRtcPushStream() override;

  // ---- IPushMediaStream ----
  void getStreamReportInfo(StreamReportInfo& info) override;

  // ---- IYmsEngineOutputStream ----
  bool start() override;
  bool stop() override;
  void HighQuality(bool on) override;
  int32_t getAudioLevel() override;
  void getOutputStreamQosStat(OutputStreamQosStat& stat) override;
  void setStreamMode(int32_t mode) override;
  // The sink's clock, not its figure.
  int64_t getCurrentTimeStamp() override;
  void switchDefinition(int32_t definition) override;

  // ---- IMediaChainObjectCallback (the sink's events are the base's) ----
  void onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) override;
  void onFilterEvent(yms_core::IMediaObj* obj, const std::string& event) override;

  // ---- AudioConsumer: the sound of a mixed-in source ----
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override;
  int level() const override;

  // Test seams.
  void setModeReport(ModeReport report) { _modeReport = std::move(report); }
  static void setSsrcClockForTest(SsrcClock clock);
  std::string videoEncoderName() const { return _video_encoder ? _video_encoder->className() : std::string(); }
  bool highQuality() const { return _highQuality; }

 protected:
  // build: the camera's and the class's settings, the video encoder, mutes and the reliable sender.
  void configure() override;
  void askOffer(const RtcHostContext& node, OfferCallback reply) override;
  RtcSignalling::OfferVerdict onOffer(const RtcSignalling::Offer& offer) override;
  // A queue overrun of the encoder is a resource warning.
  void sinkError(int32_t error) override;
  void elementError(yms_core::IMediaObj* obj, int32_t error) override;
  // Node and place, kept for getOutputStreamQosStat.
  void qosTaken(OutputStreamQosStat& stat) override;

 private:
  // The chain set-up from the node's offer; false on any failure.
  bool startWithOffer(uint64_t attempt, const std::string& sdp);
  yms_core::YmsJsonObject buildSetup(const SdpInfo& offer, const std::string& localUfrag,
                                     const std::string& localPwd, uint32_t ssrcBase) const;
  bool attachConsumers(const std::string& setup);
  void detachConsumers();
  void onMediaInfoFrame(std::shared_ptr<yms_core::MediaFrame> frame);
  void sendCallAudio(const std::shared_ptr<yms_core::MediaFrame>& frame);
  void reportMode(const OutputStreamEventInfo& info, int mode, int code);

  std::shared_ptr<yms_core::IMediaObj> _video_encoder_hw;
  std::shared_ptr<yms_core::IMediaObj> _video_encoder_sf;
  OutputStreamQosStat _qosStat;
  int _audioLevelLogCount = 0;
  RtcHostContext _currentHost;
  int _camSourceWidth = 0;
  int _camSourceHeight = 0;
  bool _highQuality = false;
  ModeReport _modeReport;
};

}  // namespace yms

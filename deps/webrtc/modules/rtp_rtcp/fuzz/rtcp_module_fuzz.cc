// RTCP from the network into a sending RTP/RTCP module: every packet type
// it acts on (reports and their blocks, NACK answered from the send history
// and as RTX, PLI, FIR, REMB, XR, transport feedback) with any bytes.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "system_wrappers/include/clock.h"

namespace {

class NullTransport : public webrtc::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

struct Session {
  Session() : clock(1000000000) {
    webrtc::RtpRtcp::Configuration config;
    config.clock = &clock;
    config.outgoing_transport = &transport;
    module.reset(webrtc::RtpRtcp::CreateRtpRtcp(config));
    // Fixed SSRCs, so the seeds can name them.
    module->SetSSRC(0x11111111);
    module->SetRtxSsrc(0x22222222);
    module->SetRemoteSSRC(0x33333333);
    module->RegisterVideoSendPayload(100, "VP8");
    module->SetRtxSendStatus(webrtc::kRtxRetransmitted | webrtc::kRtxRedundantPayloads);
    module->SetRtxSendPayloadType(96, 100);
    module->SetStorePacketsStatus(true, 64);
    module->SetSendingStatus(true);
    module->SetRTCPStatus(webrtc::RtcpMode::kCompound);
    module->SetRtcpXrRrtrStatus(true);
    std::vector<uint8_t> frame(3000, 0x5A);
    webrtc::RTPVideoHeader h = {};
    h.codec = webrtc::kRtpVideoVp8;
    h.codecHeader.VP8.InitRTPVideoHeaderVP8();
    for (int i = 0; i < 8; ++i) {
      h.codecHeader.VP8.pictureId = static_cast<int16_t>(i);
      module->SendOutgoingData(webrtc::kVideoFrameDelta, 100, 3000u * i, -1, frame.data(), frame.size(),
                               nullptr, &h);
    }
  }
  webrtc::SimulatedClock clock;
  NullTransport transport;
  std::unique_ptr<webrtc::RtpRtcp> module;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Session* session = new Session;
  session->module->IncomingRtcpPacket(data, size);
  session->clock.AdvanceTimeMilliseconds(7);
  session->module->Process();
  session->module->TimeToSendPadding(size, webrtc::PacedPacketInfo());
  return 0;
}

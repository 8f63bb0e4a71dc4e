// The RTC receive source and the Opus decoder against the RTC test media
// server in the role of the streaming service's node: checks, the address
// media is taken from, H.264 depacketizing, repairs and consent.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "media_shared/transport/StunMessage.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_push_elements.h"
#include "ytesting/rtc_media_server.h"

using namespace yms_core;
using namespace std::chrono_literals;
using ytesting::Bytes;
using ytesting::RtcMediaServer;

namespace {

// One SSRC for each stream, used by both the receive and the send tests: video, its
// retransmissions, sound and call sound. Packets are told apart by these numbers, so they must
// differ.
constexpr uint32_t kVideoSsrc = 22222, kRtxSsrc = 33333, kAudioSsrc = 11111, kCallSsrc = 11112;
// Given both to the server and to the element under test; the checks only validate if the two
// agree. ICE asks for at least 4 characters in the first and 22 in the second.
const std::string kLocalUfrag = "LoCl", kLocalPwd = "LocalIcePassword01234567";

// What the chain reports, kept for the test.
struct Events : IMediaChainObjectCallback {
  void onStarted(IMediaObj*) override { bump(started); }
  void onStartFailed(IMediaObj*, int32_t) override { bump(startFailed); }
  void onRunningError(IMediaObj*, int32_t) override {
    // Held across both steps, so whoever sees the counter change also finds the entry in the list.
    // bump takes the lock a second time, which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> lock(m);
    order.push_back("runningError");
    bump(runningErrors);
  }
  void onSinkEvent(IMediaObj*) override {
    std::lock_guard<std::recursive_mutex> lock(m);
    order.push_back("sinkEvent");
    bump(sinkEvents);
  }
  void onFilterEvent(IMediaObj*, const std::string& e) override {
    // Other filter events are ignored, so the counter holds key frame requests only.
    if (e == kYRtcKeyFrameRequestEvent) bump(keyRequests);
  }
  void onMediaFrame(IMediaObj*, std::shared_ptr<MediaFrame> f) override {
    std::lock_guard<std::recursive_mutex> lock(m);
    frames.push_back(f);
    cv.notify_all();
  }
  void bump(int& n) {
    std::lock_guard<std::recursive_mutex> lock(m);
    ++n;
    cv.notify_all();
  }
  // Returns the predicate's value, also after a timeout. Do not call it with m already held: the
  // wait releases a single level of the recursive lock, and the callbacks it waits for would stay
  // blocked.
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds t = 5s) {
    std::unique_lock<std::recursive_mutex> lock(m);
    return cv.wait_for(lock, t, pred);
  }
  // Returns a snapshot in arrival order. The frames are shared and not copied, but the list itself
  // can be indexed while new frames come in.
  std::vector<std::shared_ptr<MediaFrame>> of(int type) {
    std::lock_guard<std::recursive_mutex> lock(m);
    std::vector<std::shared_ptr<MediaFrame>> out;
    for (auto& f : frames)
      if (f->media_type == type) out.push_back(f);
    return out;
  }
  // Predicates of waitFor read the events under the lock they take again.
  std::recursive_mutex m;
  std::condition_variable_any cv;
  int started = 0, startFailed = 0, runningErrors = 0, sinkEvents = 0, keyRequests = 0;
  std::vector<std::string> order;
  std::vector<std::shared_ptr<MediaFrame>> frames;
};

// Polls what no event announces (the server's records).
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, so a thread that was not scheduled in time still gets a
  // verdict on the current state.
  return pred();
}

Bytes rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, bool marker, const Bytes& payload) {
  // The fixed 12-byte header: version 2, no padding, extension or CSRCs, all numbers big-endian.
  // The marker is the top bit of the second byte, so type 102 with the marker gives 0xE6.
  Bytes b = {0x80, static_cast<uint8_t>(pt | (marker ? 0x80 : 0)), static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
             static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), static_cast<uint8_t>(ssrc >> 24),
             static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes nal(uint8_t header, size_t size, uint8_t fill) {
  // The size includes the header byte and so must be at least 1. A different fill for each unit
  // makes a mix-up visible when bytes are compared.
  Bytes n(size, fill);
  n[0] = header;
  return n;
}

Bytes stapA(const std::vector<Bytes>& units) {
  // Type 24 followed by a 16-bit length before each unit: an SPS of 12 bytes and a PPS of 5 give 1
  // + 2 + 12 + 2 + 5 = 22 bytes.
  Bytes p = {24};
  for (auto& u : units) {
    p.push_back(static_cast<uint8_t>(u.size() >> 8));
    p.push_back(static_cast<uint8_t>(u.size()));
    p.insert(p.end(), u.begin(), u.end());
  }
  return p;
}

// FU-A fragments of one unit, `parts` of them.
std::vector<Bytes> fuA(const Bytes& unit, size_t parts) {
  std::vector<Bytes> out;
  // The unit's header byte is not sent as such, so only the rest is divided, rounding up. A unit
  // of 900 bytes in four parts has a body of 899, a step of 225 and fragments of 225, 225, 225 and
  // 224 bytes.
  const size_t body = unit.size() - 1, step = (body + parts - 1) / parts;
  for (size_t off = 0; off < body; off += step) {
    const size_t n = std::min(step, body - off);
    // The header is split over two bytes: the first keeps its upper bits with type 28, the second
    // carries the real type with the start and end flags. For 0x65 that is 0x7C, then 0x85 on the
    // first fragment, 0x05 in the middle and 0x45 on the last.
    Bytes p = {static_cast<uint8_t>((unit[0] & 0xe0) | 28),
               static_cast<uint8_t>((unit[0] & 0x1f) | (off == 0 ? 0x80 : 0) | (off + n == body ? 0x40 : 0))};
    p.insert(p.end(), unit.begin() + 1 + off, unit.begin() + 1 + off + n);
    out.push_back(p);
  }
  return out;
}

Bytes annexB(const std::vector<Bytes>& units) {
  Bytes out;
  for (auto& u : units) {
    // Four-byte start codes, the form in which the source hands on its pictures, so results can be
    // compared as whole buffers.
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

class RtcSourceTest : public ::testing::Test {
 public:
  void SetUp() override {
    server_.setClient(kLocalUfrag, kLocalPwd);  // ICE-lite: learns the address from our valid checks
    chain_ = createMediaChain(&events_);
    src_ = createMediaSrc(kYRtcMediaSrc);
    ASSERT_TRUE(src_->isValid());
    ASSERT_TRUE(chain_->addMediaObject(src_));
  }
  void TearDown() override {
    // Runs after a failed assertion too, and ends the callbacks while events_ still exists.
    chain_->stop();
    chain_->release();
  }
  std::string setupFor(const std::string& host, uint16_t port, const std::string& pwd, int connectMs = 5000,
                       int consentMs = 6000) {
    // Host, port and password are parameters, so a test can point the source at something other
    // than the server. The two timeouts bound the wait for the first valid answer and the time a
    // running session survives without one.
    YmsJsonObject s;
    s["remoteHost"] = host;
    s["remotePort"] = static_cast<int>(port);
    s["remoteUfrag"] = server_.ufrag();
    s["remotePwd"] = pwd;
    s["localUfrag"] = kLocalUfrag;
    s["localPwd"] = kLocalPwd;
    s["audioSsrc"] = kAudioSsrc;
    s["audioCallSsrc"] = kCallSsrc;
    s["videoSsrc"] = kVideoSsrc;
    s["videoRtxSsrc"] = kRtxSsrc;
    s["streamName"] = std::string("s1");
    s["connect_timeout_ms"] = connectMs;
    // Frequent checks let a test with a short consent timeout finish quickly.
    s["consent_interval_ms"] = 100;
    s["consent_timeout_ms"] = consentMs;
    YmsJsonObject doc;
    // The chain's document holds one section for each element, under the element's name.
    doc[kYRtcMediaSrc] = s;
    return doc.toJson();
  }
  void connect(int consentMs = 6000) {
    ASSERT_TRUE(chain_->setup(setupFor("127.0.0.1", server_.port(), server_.pwd(), 5000, consentMs)));
    YmsJsonValue local;
    // The address is known after set-up and before start, so the socket must already be bound by
    // then.
    ASSERT_TRUE(local.fromJson(src_->getLocalAddress()));
    localPort_ = static_cast<uint16_t>(local.toObject()["port"].toInt());
    ASSERT_NE(localPort_, 0);
    ASSERT_TRUE(chain_->start());
    // Returns only once the source reports its start; media sent earlier could arrive before the
    // path has been checked.
    ASSERT_TRUE(events_.waitFor([&] { return events_.started == 1; }));
  }
  void send(const Bytes& b) { server_.sendToClient(b); }

  RtcMediaServer server_;
  // Declared before the chain and therefore destroyed after it, since the chain reports into this
  // object.
  Events events_;
  std::shared_ptr<IMediaChain> chain_;
  std::shared_ptr<IMediaObj> src_;
  uint16_t localPort_ = 0;
};

TEST_F(RtcSourceTest, ChecksCarryCredentialsAndOnlyTheCheckedPathIsHeard) {
  connect();
  auto stats = server_.stats();
  EXPECT_GE(stats.requestsAnswered, 1);
  // The address the server learned from the checks has the port the source reported, so the checks
  // leave from that same socket.
  EXPECT_EQ(server_.clientAddress(), "127.0.0.1:" + std::to_string(localPort_));
  Bytes req = server_.waitStun(0, 2s);
  ASSERT_FALSE(req.empty());
  std::unique_ptr<StunMessage> m(StunMessage::parse(req.data(), req.size()));
  // In a check the receiver's fragment comes first and the sender's own second, joined by a colon.
  // The integrity value below is keyed with the receiver's password for the same reason.
  EXPECT_EQ(m->username(), server_.ufrag() + ":" + kLocalUfrag);
  EXPECT_TRUE(m->hasAttribute(kStunAttrFingerprint));
  EXPECT_TRUE(StunMessage::verifyIntegrity(req.data(), req.size(), server_.pwd()));
  MediaQosStat q;
  src_->fillQosStat(q);
  EXPECT_GE(q.get("rtt"), 1) << "measured on the checks";

  // RTP from another socket that names our SSRCs is not taken.
  int other = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(localPort_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A complete key picture in one packet: if it were accepted, it would come out by itself. Its
  // size and fill differ from the real one, so the comparison at the end tells which of the two
  // was played.
  const Bytes forged = rtp(102, 1, 900, kVideoSsrc, true, nal(0x65, 50, 1));
  sendto(other, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  close(other);
  const Bytes real = rtp(102, 7, 1800, kVideoSsrc, true, nal(0x65, 40, 2));
  send(real);
  ASSERT_TRUE(events_.waitFor([&] { return !events_.of(MEDIA_TYPE_VIDEO).empty(); }));
  // Leaves time for a second picture to appear before the count is taken.
  std::this_thread::sleep_for(100ms);
  auto video = events_.of(MEDIA_TYPE_VIDEO);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(Bytes(video[0]->data(), video[0]->data() + video[0]->size), annexB({nal(0x65, 40, 2)}));
}

TEST_F(RtcSourceTest, OfferedAddressThatNeverProvesItselfGetsOnlyChecks) {
  // A forged offer names a plain UDP socket; it hears Binding requests and
  // answers them with a key of its own: nothing else ever goes there.
  int victim = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(victim, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  // The socket was bound to port 0, so the system chose the port and it has to be read back.
  getsockname(victim, reinterpret_cast<sockaddr*>(&addr), &len);
  // The source gives up after 800 ms while the loop below listens for 1500 ms, so anything sent
  // after the failure is caught as well.
  ASSERT_TRUE(chain_->setup(setupFor("127.0.0.1", ntohs(addr.sin_port), "NotTheVictimsKey", 800)));
  ASSERT_TRUE(chain_->start());
  int requests = 0, other = 0;
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{victim, POLLIN, 0};
    // Waits in slices of 50 ms, so the deadline is looked at even when nothing arrives.
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof(from);
    ssize_t n = recvfrom(victim, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) continue;
    std::unique_ptr<StunMessage> m(StunMessage::parse(buf, static_cast<size_t>(n)));
    // A datagram that does not parse as STUN gives a null pointer and is counted as other traffic,
    // as is a STUN message of another class.
    if (m && m->messageClass() == kStunRequest) {
      ++requests;
      Bytes req(buf, buf + n);
      // A well-formed answer to the right request but keyed with the wrong password; the source
      // has to discard it and let the start time out.
      Bytes resp = RtcMediaServer::successResponse(req, "SomeOtherKey");
      sendto(victim, resp.data(), resp.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    } else {
      ++other;
    }
  }
  close(victim);
  EXPECT_GT(requests, 0);
  EXPECT_EQ(other, 0);
  // (the counters are written on the source's thread)
  EXPECT_TRUE(events_.waitFor([&] { return events_.startFailed == 1; })) << "no valid answer in time";
  std::lock_guard<std::recursive_mutex> lock(events_.m);
  EXPECT_EQ(events_.started, 0);
}

TEST_F(RtcSourceTest, AccessUnitsFromEveryPacketizationAndRepairs) {
  connect();
  // Every unit has its own size and fill, so a swapped, cut or repeated unit would change the
  // bytes compared at the end.
  const Bytes sps = nal(0x67, 12, 3), pps = nal(0x68, 5, 4), idr = nal(0x65, 900, 5), p1 = nal(0x41, 300, 6);
  // A key frame: SPS and PPS together, the slice in four fragments, the
  // third of which is lost on the way and comes back on the RTX SSRC.
  auto frags = fuA(idr, 4);
  uint16_t seq = 100;
  send(rtp(102, seq++, 3000, kVideoSsrc, false, stapA({sps, pps})));
  send(rtp(102, seq++, 3000, kVideoSsrc, false, frags[0]));
  send(rtp(102, seq++, 3000, kVideoSsrc, false, frags[1]));
  // Uses up a number without sending it. The parameter sets have 100, the fragments 101 and 102,
  // the hole is 103, the last fragment 104 and the next picture 105.
  const uint16_t lost = seq++;
  send(rtp(102, seq++, 3000, kVideoSsrc, true, frags[3]));
  // A single-unit picture after it.
  send(rtp(102, seq++, 6000, kVideoSsrc, true, p1));
  // The requests for missing packets are kept by the server and raise no event in the chain, hence
  // the polling.
  ASSERT_TRUE(eventually([&] {
    auto n = server_.nackedSequenceNumbers();
    return std::find(n.begin(), n.end(), lost) != n.end();
  }));
  EXPECT_TRUE(events_.of(MEDIA_TYPE_VIDEO).empty()) << "nothing before the hole is filled";
  // A repair starts with the original sequence number in two bytes, followed by the original
  // payload. It travels under its own SSRC, payload type and numbering, so these two bytes are
  // what ties it to the hole.
  Bytes rtx = {static_cast<uint8_t>(lost >> 8), static_cast<uint8_t>(lost)};
  rtx.insert(rtx.end(), frags[2].begin(), frags[2].end());
  send(rtp(121, 5000, 3000, kRtxSsrc, false, rtx));
  ASSERT_TRUE(events_.waitFor([&] { return events_.of(MEDIA_TYPE_VIDEO).size() == 2; }));
  auto video = events_.of(MEDIA_TYPE_VIDEO);
  // Units from the aggregated packet and the reassembled slice share a time stamp and come out as
  // one picture, in sending order.
  EXPECT_EQ(Bytes(video[0]->data(), video[0]->data() + video[0]->size), annexB({sps, pps, idr}));
  EXPECT_EQ(Bytes(video[1]->data(), video[1]->data() + video[1]->size), annexB({p1}));
  // 3000 ticks of the 90 kHz clock are 33.3 ms, cut to 33.
  EXPECT_EQ(video[1]->timestamp - video[0]->timestamp, 33);
  EXPECT_EQ(video[0]->sub_type, MEDIA_SUB_TYPE_H264);

  // Sound goes down the chain and up; call sound only up.
  send(rtp(111, 1, 960, kAudioSsrc, false, {0xf8, 1, 2}));
  // Same sequence number and time stamp as the packet before it: the two SSRCs are numbered
  // independently, so neither counts as a repeat of the other.
  send(rtp(111, 1, 960, kCallSsrc, false, {0xf8, 3, 4}));
  ASSERT_TRUE(events_.waitFor([&] { return events_.of(MEDIA_TYPE_CALL_AUDIO).size() == 1; }));
  ASSERT_TRUE(events_.waitFor([&] { return events_.of(MEDIA_TYPE_AUDIO).size() == 1; }));
  EXPECT_EQ(events_.of(MEDIA_TYPE_AUDIO)[0]->sub_type, MEDIA_SUB_TYPE_AUDIO_ENCODED);
}

TEST_F(RtcSourceTest, PicturesWaitForAKeyFrame) {
  connect();
  send(rtp(102, 10, 3000, kVideoSsrc, true, nal(0x41, 100, 1)));  // a P picture first: held back
  send(rtp(102, 11, 6000, kVideoSsrc, true, nal(0x65, 100, 2)));
  ASSERT_TRUE(events_.waitFor([&] { return events_.of(MEDIA_TYPE_VIDEO).size() == 1; }));
  // Index 4 is the unit's header, right after the four-byte start code.
  EXPECT_EQ(events_.of(MEDIA_TYPE_VIDEO)[0]->data()[4], 0x65);
  // A PLI asked for the key frame while it was missing.
  Bytes pli = server_.waitDatagram(
      [](const Bytes& b) { return b.size() >= 12 && b[1] == 206 && (b[0] & 0x1f) == 1; }, 2s);
  // The filter matches payload-specific feedback, type 206, with format 1, which is a picture loss
  // indication.
  EXPECT_FALSE(pli.empty());
}

// A sender that starts its numbering over, ahead or behind the old numbers:
// the pictures of the new numbering are played at once.
TEST_F(RtcSourceTest, PicturesGoOnAfterTheNumberingStartsOverEitherWay) {
  connect();
  uint32_t ts = 3000;
  size_t played = 0;
  // Each run has four pictures, so the steps are from 40003 back to 30000, from 30003 ahead by
  // 31997 to 62000, and from 62003 back to 57000. The forward step stays just under half the
  // number space of 65536 and so still counts as ahead.
  for (uint16_t start : {40000, 30000, 62000, 57000}) {  // then back, ahead, back
    SCOPED_TRACE(start);
    uint16_t seq = start;
    // Each run opens with a key picture, while the time stamps carry on from the run before; only
    // the sequence numbers start over.
    send(rtp(102, seq++, ts, kVideoSsrc, true, nal(0x65, 100, 1)));
    for (int i = 0; i < 3; ++i) send(rtp(102, seq++, ts += 3000, kVideoSsrc, true, nal(0x41, 100, 2)));
    ts += 3000;
    played += 4;
    ASSERT_TRUE(events_.waitFor([&] { return events_.of(MEDIA_TYPE_VIDEO).size() == played; }))
        << events_.of(MEDIA_TYPE_VIDEO).size();
  }
}

// Sequence numbers spread over the whole number space (no order the
// wrap-aware comparison can make consistent) are sorted safely, and sender
// reports of unknown sources are ignored; pictures still flow after them.
TEST_F(RtcSourceTest, ScatteredSequenceNumbersAndForeignSenderReports) {
  connect();
  // The step is 10513 and the cast wraps it at 65536: 0, 10513 and so on up to 63078, then 8055.
  // No packet carries the marker, so none of them completes a picture.
  for (uint32_t i = 0; i < 400; ++i)
    send(rtp(102, static_cast<uint16_t>(i * 0x2911u), 1000 + i, kVideoSsrc, false, nal(0x41, 20, 1)));
  Bytes compound;
  for (uint32_t i = 0; i < 40; ++i) {
    // A sender report (no report blocks) from a source nobody offered.
    const uint32_t ssrc = 0x70000000u + i;
    // The length field counts 32-bit words less one: 6 stands for 7 words, or 28 bytes, the size
    // the report is then filled up to. Forty of them make one datagram of 1120 bytes.
    Bytes sr = {0x80, 200, 0, 6, static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
    sr.resize(28, 1);
    compound.insert(compound.end(), sr.begin(), sr.end());
  }
  for (int i = 0; i < 20; ++i) send(compound);
  // Sound still flows behind them, and the session stays up.
  send(rtp(111, 1, 960, kAudioSsrc, false, {0xf8, 1, 2}));
  ASSERT_TRUE(events_.waitFor([&] { return events_.of(MEDIA_TYPE_AUDIO).size() == 1; }));
  std::lock_guard<std::recursive_mutex> lock(events_.m);
  EXPECT_EQ(events_.runningErrors, 0);
}

TEST_F(RtcSourceTest, ConsentLapseIsARunningError) {
  // Consent may lapse after 500 ms with checks every 100 ms, so several answers in a row have to
  // be missing. The session is up before the server falls silent; otherwise this would be a failed
  // start.
  connect(500);
  RtcMediaServer::IceScript silent;
  silent.answerRequests = false;
  server_.setIceScript(silent);
  ASSERT_TRUE(events_.waitFor([&] { return events_.runningErrors == 1; }, 4s));
}

// ---- Opus ------------------------------------------------------------------------------------

TEST(OpusDecoder, DecodesAndConcealsLostPackets) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  auto dec = createMediaFilter(kOpusDecoderMediaFilter);
  ASSERT_TRUE(dec->isValid());
  // A minimal end point that keeps what the decoder hands on. Frames arrive within the decoder's
  // inputFrame call, so the list needs no lock.
  struct Sink : MediaObjBase {
    Sink() : MediaObjBase(MEDIA_OBJ_SINK, "T") {}
    bool setup(const std::string&) override { return true; }
    bool start() override { return true; }
    void stop() override {}
    void inputFrame(const std::shared_ptr<MediaFrame>& f) override { frames.push_back(f); }
    std::vector<std::shared_ptr<MediaFrame>> frames;
  };
  auto sink = std::make_shared<Sink>();
  ASSERT_TRUE(dec->connectTo(sink));
  ASSERT_TRUE(dec->setup("{}"));
  ASSERT_TRUE(dec->start());
  // 960 samples are 20 ms at 48 kHz, one Opus frame. The sine below advances 0.0575 radians per
  // sample, about 440 Hz.
  std::vector<opus_int16> pcm(960);
  for (int i = 0; i < 960; ++i) pcm[static_cast<size_t>(i)] = static_cast<opus_int16>(8000 * std::sin(i * 0.0575));
  uint8_t packet[1500];
  // Packets 0..9 with 4 and 5 lost: ten pictures of 20 ms come out.
  for (uint16_t seq = 0; seq < 10; ++seq) {
    // Lost packets are encoded as well and only then skipped, so the encoder's state moves on as
    // it would with a real loss.
    int n = opus_encode(enc, pcm.data(), 960, packet, sizeof(packet));
    ASSERT_GT(n, 0);
    if (seq == 4 || seq == 5) continue;
    auto f = lendMediaFrame(static_cast<size_t>(n));
    std::memcpy(f->data(), packet, static_cast<size_t>(n));
    f->size = static_cast<size_t>(n);
    // Alternates the two kinds of sound on input; the checks below expect every decoded frame to
    // be plain audio.
    f->media_type = seq % 2 ? MEDIA_TYPE_CALL_AUDIO : MEDIA_TYPE_AUDIO;
    f->sub_type = MEDIA_SUB_TYPE_AUDIO_ENCODED;
    // The id carries the sequence number. The jump from 3 to 6 tells the decoder that two packets
    // are missing.
    f->id = seq;
    f->timestamp = seq * 20;
    dec->inputFrame(f);
  }
  // Eight packets went in and ten frames come out: the two missing ones are made up when packet 6
  // arrives.
  ASSERT_EQ(sink->frames.size(), 10u);
  for (auto& f : sink->frames) {
    EXPECT_EQ(f->media_type, MEDIA_TYPE_AUDIO);
    EXPECT_EQ(f->sub_type, MEDIA_SUB_TYPE_PCM);
    EXPECT_EQ(f->size, 960u * 2);
  }
  // The concealed frames fill the time between 60 and 120 ms in steps of 20 ms.
  EXPECT_EQ(sink->frames[4]->timestamp, 80);
  EXPECT_EQ(sink->frames[5]->timestamp, 100);
  dec->stop();
  opus_encoder_destroy(enc);
}

}  // namespace

// ---- the RTC send sink -----------------------------------------------------------------------

namespace {

// The sink takes its payload types from set-up, so these values go into the document and are
// expected back on the wire.
constexpr int kVideoPt = 102, kRtxPt = 103, kAudioPt = 111;

struct Rtp {
  uint8_t pt = 0;
  bool marker = false;
  uint16_t seq = 0;
  uint32_t ts = 0, ssrc = 0;
  bool hasTransportSeq = false;
  uint16_t transportSeq = 0;
  Bytes payload;
};

// Plain RTP parsing for the checks (one-byte header extensions only).
bool parseRtp(const Bytes& b, Rtp* out) {
  // The top two bits hold the RTP version. STUN messages have zeros there and are turned away by
  // this test.
  if (b.size() < 12 || (b[0] >> 6) != 2) return false;
  const uint8_t pt = b[1] & 0x7f;
  // RTCP types lose their top bit in the mask above: a sender report, 200, reads as 72, and
  // payload feedback, 206, as 78.
  if (pt >= 64 && pt <= 95) return false;  // RTCP
  out->pt = pt;
  out->marker = (b[1] & 0x80) != 0;
  out->seq = static_cast<uint16_t>((b[2] << 8) | b[3]);
  out->ts = (uint32_t(b[4]) << 24) | (b[5] << 16) | (b[6] << 8) | b[7];
  out->ssrc = (uint32_t(b[8]) << 24) | (b[9] << 16) | (b[10] << 8) | b[11];
  size_t pos = 12 + 4 * (b[0] & 0x0f);
  // Reset because the caller may pass the same object again.
  out->hasTransportSeq = false;
  if (b[0] & 0x10) {
    if (pos + 4 > b.size()) return false;
    // The extension's length counts 32-bit words after its own 4-byte header; one that reaches
    // past the packet is refused.
    const size_t words = (b[pos + 2] << 8) | b[pos + 3];
    const size_t end = pos + 4 + 4 * words;
    if (end > b.size()) return false;
    if (b[pos] == 0xBE && b[pos + 1] == 0xDE) {
      for (size_t i = pos + 4; i < end;) {
        // Zero bytes between elements are padding and have no length field.
        if (b[i] == 0) {
          ++i;
          continue;
        }
        // The low four bits hold the length less one. Id 5 with two bytes of data is read as the
        // transport-wide sequence number.
        const int id = b[i] >> 4, len = (b[i] & 0x0f) + 1;
        if (id == 5 && len == 2 && i + 3 <= end) {
          out->hasTransportSeq = true;
          out->transportSeq = static_cast<uint16_t>((b[i + 1] << 8) | b[i + 2]);
        }
        i += 1 + len;
      }
    }
    // The payload starts after the whole extension, also when its profile is unknown and its
    // elements were not read.
    pos = end;
  }
  if (pos > b.size()) return false;
  out->payload.assign(b.begin() + pos, b.end());
  return true;
}

// NAL units of one picture's RTP payloads, and how each travelled.
struct Depacketized {
  // Runs parallel to the list below: entry i there says how unit i was packed.
  std::vector<Bytes> units;
  std::vector<char> how;  // 'S' single, 'A' STAP-A, 'F' FU-A
  bool ok = true;
};

Depacketized depacketize(const std::vector<Rtp>& packets) {
  Depacketized d;
  // Outlives the loop's rounds, because a fragmented unit is put together over several packets.
  // The packets must be passed in sending order.
  Bytes fu;
  for (auto& p : packets) {
    const Bytes& pl = p.payload;
    if (pl.empty()) {
      d.ok = false;
      continue;
    }
    const int type = pl[0] & 0x1f;
    if (type == 24) {
      for (size_t i = 1; i + 2 <= pl.size();) {
        const size_t len = (pl[i] << 8) | pl[i + 1];
        // A length that points past the packet ends this packet and marks the result as bad; units
        // read so far are kept.
        if (i + 2 + len > pl.size()) {
          d.ok = false;
          break;
        }
        d.units.emplace_back(pl.begin() + i + 2, pl.begin() + i + 2 + len);
        d.how.push_back('A');
        i += 2 + len;
      }
    } else if (type == 28) {
      if (pl.size() < 2) {
        d.ok = false;
        continue;
      }
      // The start fragment rebuilds the original header from two bytes: 0x7C and 0x85 give 0x65
      // again. It also drops whatever an unfinished unit left behind.
      if (pl[1] & 0x80) fu = {static_cast<uint8_t>((pl[0] & 0xe0) | (pl[1] & 0x1f))};
      fu.insert(fu.end(), pl.begin() + 2, pl.end());
      // A unit is listed only when its end fragment arrives, so a picture cut off midway yields
      // fewer units.
      if (pl[1] & 0x40) {
        d.units.push_back(fu);
        d.how.push_back('F');
      }
    } else {
      d.units.push_back(pl);
      d.how.push_back('S');
    }
  }
  return d;
}

std::shared_ptr<MediaFrame> frameOf(int type, int subType, const Bytes& data, int64_t ts) {
  auto f = std::make_shared<MediaFrame>();
  f->media_type = type;
  f->sub_type = subType;
  f->buffer = data;
  f->size = data.size();
  f->timestamp = ts;
  return f;
}

class RtcSinkTest : public ::testing::Test {
 public:
  void SetUp() override {
    server_.setClient(kLocalUfrag, kLocalPwd);
    chain_ = createMediaChain(&events_);
    sink_ = createMediaSink(kYRtcMediaSink);
    ASSERT_TRUE(sink_->isValid());
    ASSERT_TRUE(chain_->addMediaObject(sink_));
  }
  void TearDown() override {
    chain_->stop();
    chain_->release();
  }
  // Returns the object and not its text, so a test can spoil one key before doc() wraps it in the
  // sink's section.
  YmsJsonObject setupKeys(int connectMs = 5000, int consentMs = 6000) {
    YmsJsonObject s;
    s["streamName"] = std::string("push1");
    s["remoteHost"] = std::string("127.0.0.1");
    s["remotePort"] = static_cast<int>(server_.port());
    s["remoteUfrag"] = server_.ufrag();
    s["remotePwd"] = server_.pwd();
    s["localUfrag"] = kLocalUfrag;
    s["localPwd"] = kLocalPwd;
    s["audioPt"] = kAudioPt;
    s["videoPt"] = kVideoPt;
    s["videoRtxPt"] = kRtxPt;
    s["audioSsrc"] = kAudioSsrc;
    s["audioCallSsrc"] = kCallSsrc;
    s["videoSsrc"] = kVideoSsrc;
    s["videoRtxSsrc"] = kRtxSsrc;
    s["channel"] = 1;
    s["sampleRate"] = 48000;
    s["needNtpCapTime"] = true;
    s["newIce"] = false;
    s["connect_timeout_ms"] = connectMs;
    s["consent_interval_ms"] = 100;
    s["consent_timeout_ms"] = consentMs;
    // A short report interval, so a test can wait for a sender report without slowing the run.
    s["sender_report_ms"] = 100;
    return s;
  }
  std::string doc(const YmsJsonObject& s) {
    YmsJsonObject d;
    d[kYRtcMediaSink] = s;
    return d.toJson();
  }
  void connect(int consentMs = 6000) {
    ASSERT_TRUE(chain_->setup(doc(setupKeys(5000, consentMs))));
    ASSERT_TRUE(chain_->start());
    ASSERT_TRUE(events_.waitFor([&] { return events_.started == 1; }));
  }
  // RTP the server received on `ssrc`, in arrival order, until `pred` holds.
  std::vector<Rtp> collect(uint32_t ssrc, const std::function<bool(const std::vector<Rtp>&)>& pred,
                           std::chrono::milliseconds timeout = 3s) {
    std::vector<Rtp> got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The predicate is asked first, so a condition that already holds costs no wait. On a timeout
    // whatever has arrived is returned, so callers have to check the result. A last wait can
    // overrun the limit by up to 200 ms.
    while (!pred(got) && std::chrono::steady_clock::now() < end) {
      Bytes b = server_.waitDatagram(
          [&](const Bytes& d) {
            Rtp r;
            return parseRtp(d, &r) && r.ssrc == ssrc;
          },
          200ms);
      Rtp r;
      if (!b.empty() && parseRtp(b, &r)) got.push_back(r);
    }
    return got;
  }
  // The marker sits on a picture's last packet, so collecting with this predicate ends after
  // exactly one picture.
  static bool pictureDone(const std::vector<Rtp>& v) { return !v.empty() && v.back().marker; }

  RtcMediaServer server_;
  Events events_;
  std::shared_ptr<IMediaChain> chain_;
  std::shared_ptr<IMediaObj> sink_;
};

}  // namespace

TEST_F(RtcSinkTest, SetupNeedsAddressCredentialsAndPayloadTypes) {
  // Each entry spoils one key of a good document: a zero port, a host that is a name and not a
  // numeric address, empty credentials, and payload types outside the 7-bit range of 0 to 127.
  const std::vector<std::pair<std::string, YmsJsonValue>> bad = {
      {"remotePort", YmsJsonValue(0)},          {"remoteHost", YmsJsonValue(std::string("node"))},
      {"remotePwd", YmsJsonValue(std::string())}, {"localUfrag", YmsJsonValue(std::string())},
      {"videoPt", YmsJsonValue(128)},           {"audioPt", YmsJsonValue(-1)},
  };
  for (auto& b : bad) {
    YmsJsonObject s = setupKeys();
    s[b.first] = b.second;
    // A fresh sink for each case, so no earlier set-up can influence the outcome.
    EXPECT_FALSE(createMediaSink(kYRtcMediaSink)->setup(doc(s))) << b.first;
  }
  // The unspoiled document is accepted, which shows that the refusals above came from the one
  // changed key.
  ASSERT_TRUE(sink_->setup(doc(setupKeys())));
  YmsJsonValue local;
  ASSERT_TRUE(local.fromJson(sink_->getLocalAddress()));
  EXPECT_EQ(local.toObject()["host"].toString(), "127.0.0.1");
  EXPECT_NE(local.toObject()["port"].toInt(), 0);
}

TEST_F(RtcSinkTest, ChecksCarryCredentialsAndStartComesWithTheFirstValidAnswer) {
  connect();
  Bytes req = server_.waitStun(0, 2s);
  ASSERT_FALSE(req.empty());
  std::unique_ptr<StunMessage> m(StunMessage::parse(req.data(), req.size()));
  EXPECT_EQ(m->username(), server_.ufrag() + ":" + kLocalUfrag);
  EXPECT_TRUE(m->hasAttribute(kStunAttrFingerprint));
  EXPECT_TRUE(StunMessage::verifyIntegrity(req.data(), req.size(), server_.pwd()));
  // A new connection asks the encoder for a key frame.
  EXPECT_TRUE(events_.waitFor([&] { return events_.keyRequests >= 1; }, 2s));
}

TEST_F(RtcSinkTest, NodeThatNeverAnswersFailsTheStart) {
  // The server still receives the checks but sends no answers, so the start can only end by its
  // timeout, here 300 ms.
  RtcMediaServer::IceScript mute;
  mute.answerRequests = false;
  server_.setIceScript(mute);
  ASSERT_TRUE(chain_->setup(doc(setupKeys(300))));
  ASSERT_TRUE(chain_->start());
  ASSERT_TRUE(events_.waitFor([&] { return events_.startFailed == 1; }, 3s));
  // A wait of zero reads the counter once, under the lock.
  EXPECT_TRUE(events_.waitFor([&] { return events_.started == 0; }, 0s));
  // No media may leave before a valid answer has confirmed the address.
  EXPECT_EQ(server_.stats().mediaReceived, 0);
  // Started again once the node answers, without a stop between.
  server_.setIceScript(RtcMediaServer::IceScript());
  // Starts the sink itself and not the chain, with the set-up it already has.
  ASSERT_TRUE(sink_->start());
  EXPECT_TRUE(events_.waitFor([&] { return events_.started == 1; }, 3s));
}

TEST_F(RtcSinkTest, ConsentLapseEndsThePushWithTheStopNoticeFirst) {
  connect(500);
  RtcMediaServer::IceScript silent;
  silent.answerRequests = false;
  server_.setIceScript(silent);
  ASSERT_TRUE(events_.waitFor([&] { return events_.runningErrors == 1; }, 4s));
  std::lock_guard<std::recursive_mutex> lock(events_.m);
  // Compares the whole list, so an extra or repeated event fails as well as a wrong order.
  EXPECT_EQ(events_.order, (std::vector<std::string>{"sinkEvent", "runningError"}));
}

TEST_F(RtcSinkTest, PicturesLeaveFromAKeyFrameAsWholeUnitsWithSideInformationIntact) {
  connect();
  const Bytes sps = nal(0x67, 20, 0x11), pps = nal(0x68, 5, 0x22), idr = nal(0x65, 3000, 0x33);
  const Bytes smallP = nal(0x41, 300, 0x44), tinyP = nal(0x41, 40, 0x55);
  // Before any key frame, pictures are held back (the node cannot decode them).
  sink_->inputFrame(frameOf(MEDIA_TYPE_VIDEO, MEDIA_SUB_TYPE_H264, annexB({smallP}), 10));
  // Side information with start-code-like bytes, then the key frame.
  Bytes side(40, 0);
  for (size_t i = 0; i < side.size(); ++i) side[i] = static_cast<uint8_t>(i % 3 == 2 ? 1 : 0);  // 00 00 01 ...
  // Goes in before the picture it belongs to: the sink keeps it and sends it inside the next
  // picture that leaves.
  sink_->inputFrame(frameOf(MEDIA_TYPE_DATA, MEDIA_SUB_TYPE_SIDE_INFO, side, 40));
  sink_->inputFrame(frameOf(MEDIA_TYPE_VIDEO, MEDIA_SUB_TYPE_H264, annexB({sps, pps, idr}), 50));
  std::vector<Rtp> key = collect(kVideoSsrc, pictureDone);
  ASSERT_TRUE(pictureDone(key));
  for (auto& p : key) {
    EXPECT_EQ(p.pt, kVideoPt);
    // Receivers group packets into pictures by time stamp, so all packets of one picture must
    // share it.
    EXPECT_EQ(p.ts, key.front().ts);
    EXPECT_LE(p.payload.size(), 1200u);
    EXPECT_TRUE(p.hasTransportSeq);
    // Comparing addresses picks out the last packet: the marker has to be set there and nowhere
    // else.
    EXPECT_EQ(p.marker, &p == &key.back());
  }
  for (size_t i = 1; i < key.size(); ++i) {
    // The cast lets the comparison hold when the random start makes the number wrap from 65535 to
    // 0.
    EXPECT_EQ(key[i].seq, static_cast<uint16_t>(key[i - 1].seq + 1));
    EXPECT_EQ(key[i].transportSeq, static_cast<uint16_t>(key[i - 1].transportSeq + 1));
  }
  Depacketized d = depacketize(key);
  ASSERT_TRUE(d.ok);
  // Side information, SPS, PPS and the key slice. The picture fed earlier at 10 ms would add a
  // fifth unit if it had been queued and not dropped.
  ASSERT_EQ(d.units.size(), 4u);
  EXPECT_EQ(d.units[0][0] & 0x1f, 6);  // the side information's SEI leads
  EXPECT_NE(d.how[0], 'A') << "side information never shares a packet";
  EXPECT_EQ(d.units[1], sps);
  EXPECT_EQ(d.units[2], pps);
  EXPECT_EQ(d.units[3], idr);
  // At 3000 bytes the slice exceeds the 1200-byte limit checked above and has to be fragmented.
  EXPECT_EQ(d.how[3], 'F');
  // The extractor is called for units with a 4-byte length prefix, so the prefixes are written
  // here, highest byte first.
  Bytes lengthPrefixed;
  for (auto& u : d.units) {
    for (int shift = 24; shift >= 0; shift -= 8) lengthPrefixed.push_back(static_cast<uint8_t>(u.size() >> shift));
    lengthPrefixed.insert(lengthPrefixed.end(), u.begin(), u.end());
  }
  Bytes video;
  std::vector<Bytes> packets;
  ASSERT_TRUE(extractSideInfoSei(lengthPrefixed.data(), lengthPrefixed.size(), 4, &video, &packets));
  ASSERT_EQ(packets.size(), 1u);
  // Byte for byte the same, although the data is full of 00 00 01 runs that must be escaped inside
  // the unit.
  EXPECT_EQ(packets[0], side);

  // Small units of one picture share a STAP-A; the RTP clock runs at 90 kHz.
  sink_->inputFrame(frameOf(MEDIA_TYPE_VIDEO, MEDIA_SUB_TYPE_H264, annexB({smallP, tinyP}), 100));
  std::vector<Rtp> next = collect(kVideoSsrc, pictureDone);
  // Both units fit together: 1 + 2 + 300 + 2 + 40 = 345 bytes.
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].seq, static_cast<uint16_t>(key.back().seq + 1));
  // Pictures at 50 and 100 ms lie 50 x 90 = 4500 ticks apart; unsigned subtraction keeps this
  // right across a wrap.
  EXPECT_EQ(next[0].ts - key.front().ts, 50u * 90);
  Depacketized dn = depacketize(next);
  EXPECT_EQ(dn.how, (std::vector<char>{'A', 'A'}));
  EXPECT_EQ(dn.units, (std::vector<Bytes>{smallP, tinyP}));
}

TEST_F(RtcSinkTest, SoundAndCallSoundTakeTheirOwnSsrcs) {
  connect();
  struct Case {
    int type;
    uint32_t ssrc;
  };
  for (const Case& c : {Case{MEDIA_TYPE_AUDIO, kAudioSsrc}, Case{MEDIA_TYPE_CALL_AUDIO, kCallSsrc}}) {
    // The last byte is the media type, so a packet sent under the wrong SSRC would also show in
    // its payload.
    const Bytes opus = {0xfc, 0x01, 0x02, static_cast<uint8_t>(c.type)};
    sink_->inputFrame(frameOf(c.type, MEDIA_SUB_TYPE_AUDIO_ENCODED, opus, 1000));
    sink_->inputFrame(frameOf(c.type, MEDIA_SUB_TYPE_AUDIO_ENCODED, opus, 1020));
    std::vector<Rtp> got = collect(c.ssrc, [](const std::vector<Rtp>& v) { return v.size() == 2; });
    ASSERT_EQ(got.size(), 2u) << c.type;
    EXPECT_EQ(got[0].pt, kAudioPt);
    EXPECT_EQ(got[0].payload, opus);
    EXPECT_TRUE(got[0].hasTransportSeq);
    EXPECT_EQ(got[1].seq, static_cast<uint16_t>(got[0].seq + 1));
    // Sound runs on a 48 kHz clock: 20 ms are 960 ticks.
    EXPECT_EQ(got[1].ts - got[0].ts, 20u * 48);
  }
  // Raw sound is not for the wire.
  sink_->inputFrame(frameOf(MEDIA_TYPE_AUDIO, MEDIA_SUB_TYPE_PCM, Bytes(960, 0), 1040));
  EXPECT_TRUE(collect(kAudioSsrc, [](const std::vector<Rtp>& v) { return !v.empty(); }, 300ms).empty());
  // Sender reports name the SSRCs that sent.
  Bytes sr = server_.waitDatagram(
      [](const Bytes& b) {
        return b.size() >= 28 && b[1] == 200 &&
               ((uint32_t(b[4]) << 24) | (b[5] << 16) | (b[6] << 8) | b[7]) == kAudioSsrc;
      },
      2s);
  ASSERT_FALSE(sr.empty());
  // Bytes 20 to 23 of a sender report hold the packet count: the two Opus frames, without the raw
  // one.
  EXPECT_EQ((uint32_t(sr[20]) << 24) | (sr[21] << 16) | (sr[22] << 8) | sr[23], 2u) << "packet count";
  EXPECT_GT(sink_->queryValue(), 0);
}

TEST_F(RtcSinkTest, NacksAreAnsweredOnTheRtxSsrcAndLossReportsAskForKeyFrames) {
  connect();
  const Bytes idr = nal(0x65, 2500, 0x33);
  sink_->inputFrame(frameOf(MEDIA_TYPE_VIDEO, MEDIA_SUB_TYPE_H264, annexB({nal(0x67, 20, 1), nal(0x68, 5, 2), idr}), 0));
  std::vector<Rtp> sent = collect(kVideoSsrc, pictureDone);
  // The indices 1 and 2 used below need three packets; the slice of 2500 bytes alone takes that
  // many at 1200 bytes each.
  ASSERT_GE(sent.size(), 3u);
  const uint16_t unknown = static_cast<uint16_t>(sent.back().seq + 100);
  // The number that was never sent stands between two known ones, so skipping it must not end the
  // handling of the list.
  server_.sendNack(kVideoSsrc, {sent[1].seq, unknown, sent[2].seq});
  std::vector<Rtp> rtx = collect(kRtxSsrc, [](const std::vector<Rtp>& v) { return v.size() >= 2; });
  ASSERT_EQ(rtx.size(), 2u) << "only what the history holds";
  for (size_t i = 0; i < 2; ++i) {
    // Repairs come in the order they were asked for, and packets 1 and 2 were requested.
    const Rtp& original = sent[i + 1];
    EXPECT_EQ(rtx[i].pt, kRtxPt);
    EXPECT_EQ(rtx[i].ts, original.ts);
    ASSERT_GE(rtx[i].payload.size(), 2u);
    EXPECT_EQ((rtx[i].payload[0] << 8) | rtx[i].payload[1], original.seq);
    EXPECT_EQ(Bytes(rtx[i].payload.begin() + 2, rtx[i].payload.end()), original.payload);
  }
  // Retransmissions have a numbering of their own, which moves by one for each repair and not by
  // the numbers repaired.
  EXPECT_EQ(rtx[1].seq, static_cast<uint16_t>(rtx[0].seq + 1));
  // A NACK from elsewhere is not answered.
  Bytes stray = {0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0x56, 0xce, static_cast<uint8_t>(sent[1].seq >> 8),
                 static_cast<uint8_t>(sent[1].seq), 0, 0};
  // The message itself is a proper NACK for a packet in the history, with 0x56CE being the video
  // SSRC 22222. Only the sending port differs, so the silence that follows is due to the address.
  server_.sendFromSecondPort(stray);
  EXPECT_TRUE(collect(kRtxSsrc, [](const std::vector<Rtp>& v) { return !v.empty(); }, 300ms).empty());

  // A new connection has already asked for a key frame, so the tests below count from here. The
  // lambda frees the lock on return, which waitFor needs.
  const int before = [&] {
    std::lock_guard<std::recursive_mutex> lock(events_.m);
    return events_.keyRequests;
  }();
  server_.sendPli(kVideoSsrc);
  ASSERT_TRUE(events_.waitFor([&] { return events_.keyRequests >= before + 1; }, 2s));
  server_.sendFir(kVideoSsrc, 1);
  ASSERT_TRUE(events_.waitFor([&] { return events_.keyRequests >= before + 2; }, 2s));
  MediaQosStat q;
  sink_->fillQosStat(q);
  // Two repairs in total: neither the unknown number nor the stray request has been counted.
  EXPECT_EQ(q.get("rtx_sent"), 2);
  EXPECT_GE(q.get("key_frame_requests"), 2);
}

namespace {

// The sink's RTP with its random starts taken out: sequence numbers and RTP
// time relative to each stream's first packet (RTX time and original
// numbers relative to the media stream's), transport-wide numbers relative
// to the first packet of all.
class WireDigest {
 public:
  // Takes the packet by value, since it is rewritten before hashing. Media must be added before
  // any repair, whose time stamp and original number are taken relative to the first media packet.
  void add(Bytes b) {
    Rtp r;
    ASSERT_TRUE(parseRtp(b, &r));
    Base& base = r.ssrc == kRtxSsrc ? rtx_ : media_;
    if (!base.set) base = {true, r.seq, r.ts};
    // One base for both streams, because transport-wide numbers run across all packets of the
    // connection.
    if (!transportSet_ && r.hasTransportSeq) {
      transportSet_ = true;
      transportBase_ = r.transportSeq;
    }
    // The 16-bit subtraction wraps: a stream that began at 65533 has its packet 5 recorded as 8.
    put16(b, 2, static_cast<uint16_t>(r.seq - base.seq));
    const uint32_t ts = r.ts - media_.ts;
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    size_t pos = 12 + 4 * (b[0] & 0x0f);
    if (b[0] & 0x10) {
      const size_t end = pos + 4 + 4 * ((b[pos + 2] << 8) | b[pos + 3]);
      for (size_t i = pos + 4; i < end;) {
        if (b[i] == 0) {
          ++i;
          continue;
        }
        const int id = b[i] >> 4, len = (b[i] & 0x0f) + 1;
        // The same walk over the extension as in parseRtp, this time to overwrite the number in
        // place.
        if (id == 5 && len == 2) put16(b, i + 1, static_cast<uint16_t>(r.transportSeq - transportBase_));
        i += 1 + len;
      }
      pos = end;
    }
    if (r.ssrc == kRtxSsrc && pos + 2 <= b.size())
      put16(b, pos, static_cast<uint16_t>(((b[pos] << 8) | b[pos + 1]) - media_.seq));
    // Each byte is mixed in by xor and multiplication modulo 2 to the 64, on top of all bytes
    // before it, so the result also depends on the order of the packets.
    for (uint8_t c : b) hash_ = (hash_ ^ c) * 1099511628211ull;
    ++count_;
    bytes_ += b.size();
  }
  size_t count_ = 0, bytes_ = 0;
  uint64_t hash_ = 1469598103934665603ull;

 private:
  struct Base {
    // A separate flag, because zero is a valid first sequence number and time stamp.
    bool set = false;
    uint16_t seq = 0;
    uint32_t ts = 0;
  };
  static void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
  }
  Base media_, rtx_;
  bool transportSet_ = false;
  uint16_t transportBase_ = 0;
};

}  // namespace

// What the sink puts on the wire for a scripted run (key frame with side
// information, pictures of every size with three- and four-byte start codes
// and trailing zeros, NACKs answered from the history and not), byte for
// byte against a digest recorded from the sink before its send path was
// made faster.
TEST_F(RtcSinkTest, WireBytesStayAsRecorded) {
  connect();
  auto send = [&](const Bytes& au, int64_t ts) {
    sink_->inputFrame(frameOf(MEDIA_TYPE_VIDEO, MEDIA_SUB_TYPE_H264, au, ts));
  };
  auto body = [](uint8_t header, size_t size, uint8_t seed) {
    Bytes n(size);
    n[0] = header;
    // Gives values from 1 to 253 and never zero, so no start code can arise inside a unit; the
    // only ones are those the test puts in.
    for (size_t i = 1; i < size; ++i) n[i] = static_cast<uint8_t>((seed + i * 29) % 253 + 1);
    return n;
  };
  Bytes side = {0, 0, 1, 0x65, 0, 0, 0, 1, 9, 8, 7};
  sink_->inputFrame(frameOf(MEDIA_TYPE_DATA, MEDIA_SUB_TYPE_SIDE_INFO, side, 0));
  send(annexB({body(0x67, 20, 1), body(0x68, 5, 2), body(0x65, 6000, 3)}), 0);
  for (int i = 1; i < 24; ++i) {
    // Side information accompanies pictures 7, 14 and 21.
    if (i % 7 == 0) sink_->inputFrame(frameOf(MEDIA_TYPE_DATA, MEDIA_SUB_TYPE_SIDE_INFO, Bytes(30, uint8_t(i)), 0));
    Bytes au;
    // The product is reduced before 40 is added, so sizes range from 40 to 4039 bytes: picture 1
    // has 653, picture 7 has 4291 % 4000 + 40 = 331.
    const size_t size = 40 + static_cast<size_t>(i) * 613 % 4000;
    if (i % 3 == 0) {
      // Three-byte start codes, two units, zeros trailing the first.
      au = {0, 0, 1};
      Bytes a = body(0x41, size / 3 + 2, uint8_t(i));
      au.insert(au.end(), a.begin(), a.end());
      // Four zeros and a one: a start code with at least one zero before it that belongs to
      // neither unit and must not be sent.
      au.insert(au.end(), {0, 0, 0, 0, 1});
      Bytes b2 = body(0x01, size, uint8_t(i + 1));
      au.insert(au.end(), b2.begin(), b2.end());
    } else {
      au = annexB({body(0x41, size, uint8_t(i))});
    }
    send(au, i * 33);
  }
  // Every media packet in order, then the repairs.
  WireDigest digest;
  std::vector<uint16_t> seqs;
  auto isRtp = [](const Bytes& d, uint32_t ssrc) {
    Rtp r;
    return parseRtp(d, &r) && r.ssrc == ssrc;
  };
  // Ends after one second without a video packet, so the number of packets need not be known in
  // advance.
  for (;;) {
    Bytes b = server_.waitDatagram([&](const Bytes& d) { return isRtp(d, kVideoSsrc); }, 1s);
    if (b.empty()) break;
    Rtp r;
    parseRtp(b, &r);
    seqs.push_back(r.seq);
    digest.add(b);
  }
  ASSERT_GT(seqs.size(), 30u);
  // Asks for the first, the sixth and the last packet and for one three past the end, which is not
  // in the history. Hence three repairs are awaited.
  server_.sendNack(kVideoSsrc, {seqs[0], seqs[5], seqs.back(), static_cast<uint16_t>(seqs.back() + 3)});
  for (size_t i = 0; i < 3; ++i) {
    Bytes b = server_.waitDatagram([&](const Bytes& d) { return isRtp(d, kRtxSsrc); }, 2s);
    ASSERT_FALSE(b.empty());
    digest.add(b);
  }
  EXPECT_EQ(digest.count_, 74u);
  EXPECT_EQ(digest.bytes_, 61249u);
  // On a mismatch the current values are printed. Count and size narrow down the cause: if both
  // agree, only the content or the order of bytes has changed.
  EXPECT_EQ(digest.hash_, 0x9c805cf8b61a9eb1ull) << "now: " << digest.count_ << " packets, " << digest.bytes_
                                                << " bytes, " << std::hex << digest.hash_;
}

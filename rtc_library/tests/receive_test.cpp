// The receive side of the library in-process: packet buffer, audio
// receiver and track, video receiver and track.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include "PacketBuffer.h"
#include "RemoteAudioRtpRtcp.h"
#include "RemoteAudioTrack.h"
#include "RemoteVideoRtpRtcp.h"
#include "RemoteVideoTrack.h"
#include "common/LibraryState.h"
#include "media_shared/ori/NackList.h"
#include "media_shared/ori/RtpSeqValidator.h"
#include "media_shared/rtc/ori/RtxUnwrap.h"
#include "system_wrappers/include/clock.h"
#include "log_capture.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "receive_support.h"
#include "ytesting/elementary.h"

using namespace yrtc_test;
using yrtc::RtpFrameOri;
using yrtc::standalone::BufferedPacket;
using yrtc::standalone::PacketBuffer;
using yrtc::standalone::RemoteAudioRtpRtcp;
using yrtc::standalone::RemoteAudioTrack;
using yrtc::standalone::RemoteVideoRtpRtcp;
using yrtc::standalone::RemoteVideoTrack;

namespace {

constexpr uint32_t kAudioSsrc = 10000;
constexpr uint32_t kVideoSsrc = 20000;
constexpr uint32_t kRtxSsrc = 30000;

int countOf(const std::string& all, const std::string& what) {
    int n = 0;
    for (size_t p = all.find(what); p != std::string::npos; p = all.find(what, p + 1)) ++n;
    return n;
}

// Every number the receiver asked for again, in the order of its requests.
std::vector<uint16_t> NackedIds(const RtcpCapture& rtcp) {
    std::vector<uint16_t> ids;
    for (const Bytes& d : rtcp.sent) {
        const uint8_t* p = d.data();
        const uint8_t* end = p + d.size();
        webrtc::rtcp::CommonHeader header;
        while (p < end && header.Parse(p, end - p)) {
            webrtc::rtcp::Nack nack;
            if (header.type() == webrtc::rtcp::Nack::kPacketType &&
                nack.Parse(header))
                ids.insert(ids.end(), nack.packet_ids().begin(), nack.packet_ids().end());
            p = header.NextPacket();
        }
    }
    return ids;
}

// ---------------------------------------------------------------- packet buffer

struct FrameSink : yrtc::OnReceiveFrameCallbackOri {
    void onReceivedFrame(std::unique_ptr<RtpFrameOri> f) override { frames.push_back(std::move(f)); }
    std::vector<std::unique_ptr<RtpFrameOri>> frames;
};

BufferedPacket Packet(uint16_t seq, bool begin, bool end, uint8_t fill = 0, int size = 6) {
    BufferedPacket p;
    p.seq_num = seq;
    p.data.reset(new uint8_t[size]);
    memset(p.data.get(), fill ? fill : static_cast<uint8_t>(seq), static_cast<size_t>(size));
    p.size = size;
    p.frame_begin = begin;
    p.frame_end = end;
    p.timestamp = 9000u + seq;
    p.frame_type = begin ? 0 : 1;
    if (begin) p.nal_starts = {0};
    return p;
}

TEST(PacketBuffer, FramesAcrossTheWrapSingleAndLateMiddlePacket) {
    struct Case {
        const char* name;
        std::vector<std::tuple<uint16_t, bool, bool>> packets;  // seq, begin, end
        size_t framesBeforeLast;
        uint16_t first, last;
    };
    const std::vector<Case> cases = {
        {"wrap inside a frame", {{65534, true, false}, {65535, false, false}, {0, false, true}}, 0, 65534, 0},
        {"single packet", {{700, true, true}}, 0, 700, 700},
        {"middle packet last", {{20, true, false}, {22, false, true}, {21, false, false}}, 0, 20, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSink sink;
        PacketBuffer buffer(&sink);
        for (size_t i = 0; i < c.packets.size(); ++i) {
            if (i + 1 == c.packets.size()) {
                EXPECT_EQ(sink.frames.size(), c.framesBeforeLast);
            }
            BufferedPacket p = Packet(std::get<0>(c.packets[i]), std::get<1>(c.packets[i]), std::get<2>(c.packets[i]));
            EXPECT_TRUE(buffer.InsertPacket(&p));
            EXPECT_EQ(p.data, nullptr);
        }
        ASSERT_EQ(sink.frames.size(), 1u);
        const RtpFrameOri& f = *sink.frames[0];
        EXPECT_EQ(f.first_seq_num, c.first);
        EXPECT_EQ(f.last_seq_num, c.last);
        EXPECT_EQ(f.frame_type, 0);
        EXPECT_EQ(f.frame_size, static_cast<int>(6 * c.packets.size()));
        EXPECT_EQ(f.timestamp, 9000u + c.last);
        std::vector<uint8_t> out(static_cast<size_t>(f.frame_size));
        std::vector<int> starts;
        ASSERT_TRUE(buffer.GetBitStream(f, out.data(), &starts));
        EXPECT_EQ(starts, std::vector<int>{0});
        for (int i = 0; i < f.frame_size; ++i)
            EXPECT_EQ(out[static_cast<size_t>(i)], static_cast<uint8_t>(c.first + i / 6)) << i;
    }
}

TEST(PacketBuffer, DuplicateCollisionAndClearToRefusals) {
    LogCapture logs;
    FrameSink sink;
    PacketBuffer buffer(&sink);
    BufferedPacket a = Packet(100, true, false);
    EXPECT_TRUE(buffer.InsertPacket(&a));
    BufferedPacket dup = Packet(100, true, false);
    EXPECT_TRUE(buffer.InsertPacket(&dup));
    EXPECT_TRUE(logs.has("same seq:100"));
    EXPECT_EQ(buffer.stored_packets(), 1u);

    // 2048 apart while the first is held: everything goes, the packet too.
    BufferedPacket far = Packet(2148, true, true);
    EXPECT_FALSE(buffer.InsertPacket(&far));
    EXPECT_TRUE(logs.has("sequence buffer is full, reset"));
    EXPECT_EQ(buffer.stored_packets(), 0u);
    EXPECT_TRUE(sink.frames.empty());

    // After ClearTo(n), n and older are refused; newer still go in.
    BufferedPacket b = Packet(10, true, true);
    EXPECT_TRUE(buffer.InsertPacket(&b));
    ASSERT_EQ(sink.frames.size(), 1u);
    buffer.ClearTo(10);
    EXPECT_EQ(buffer.stored_packets(), 0u);
    for (uint16_t old : {uint16_t{10}, uint16_t{9}, uint16_t{65000}}) {
        BufferedPacket p = Packet(old, true, true);
        EXPECT_FALSE(buffer.InsertPacket(&p)) << old;
    }
    EXPECT_TRUE(logs.has("seq has wraparound:9,is_cleared_to_first_seq_num_:1"));
    EXPECT_EQ(sink.frames.size(), 1u);
    BufferedPacket next = Packet(11, true, true);
    EXPECT_TRUE(buffer.InsertPacket(&next));
    EXPECT_EQ(sink.frames.size(), 2u);
    // A ClearTo behind the cleared point changes nothing.
    buffer.ClearTo(5);
    EXPECT_EQ(buffer.first_seq_num(), 11);
}

TEST(PacketBuffer, GetBitStreamRefusesAFrameLargerThanItsDeclaredSize) {
    LogCapture logs;
    FrameSink sink;
    PacketBuffer buffer(&sink);
    BufferedPacket p = Packet(1, true, true);
    buffer.InsertPacket(&p);
    RtpFrameOri small(nullptr, 1, 1, 0, 3, 0);
    uint8_t out[8];
    EXPECT_FALSE(buffer.GetBitStream(small, out));
    EXPECT_TRUE(logs.has("Frame range [1,1] has not enough buffer,frame_size=3"));
    RtpFrameOri missing(nullptr, 1, 2, 0, 12, 0);
    uint8_t out2[16];
    EXPECT_FALSE(buffer.GetBitStream(missing, out2));
}

// ---------------------------------------------------------------- audio

struct AudioOut {
    std::mutex m;
    std::vector<Bytes> payloads;
    std::vector<uint32_t> timestamps;
    std::vector<uint16_t> seqs() {
        std::lock_guard<std::mutex> l(m);
        std::vector<uint16_t> out;
        for (const Bytes& p : payloads) out.push_back(static_cast<uint16_t>((p[0] << 8) | p[1]));
        return out;
    }
};

class AudioReceive : public ::testing::Test {
protected:
    void SetUp() override {
        auto config = std::make_shared<yrtc::RoomConfig>();
        config->audioSampleRate = 48000;
        yrtc::standalone::setRoomConfig(config);
        yrtc::standalone::setRemoteAudioCallback(
            [this](std::string id, const uint8_t* p, int len, uint32_t ts) {
                EXPECT_EQ(id, "u7");
                std::lock_guard<std::mutex> l(out_.m);
                out_.payloads.emplace_back(p, p + len);
                out_.timestamps.push_back(ts);
            });
        track_.reset(new RemoteAudioTrack("u7"));
        receiver_.reset(new RemoteAudioRtpRtcp(track_.get(), kAudioSsrc, &rtcp_, true));
    }
    void TearDown() override {
        receiver_.reset();
        track_.reset();
        yrtc::standalone::setRemoteAudioCallback(nullptr);
        yrtc::standalone::setRoomConfig(nullptr);
    }
    // A packet whose payload starts with its sequence number.
    void Send(uint16_t seq, uint8_t padding = 0) {
        Bytes d = RtpBytes(seq, seq * 960u, kAudioSsrc, false,
                           {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0xAB}, 111, padding);
        webrtc::RTPHeader h = ParseHeader(d);
        receiver_->onRtpPacket(d.data(), d.size(), h);
    }

    AudioOut out_;
    RtcpCapture rtcp_;
    std::unique_ptr<RemoteAudioTrack> track_;
    std::unique_ptr<RemoteAudioRtpRtcp> receiver_;
};

TEST_F(AudioReceive, OrderHolesRetransmissionsAndDuplicates) {
    LogCapture logs;
    Send(65535);
    Send(0);  // in order across the wrap; the first is taken whatever it is
    EXPECT_EQ(out_.seqs(), (std::vector<uint16_t>{65535, 0}));
    Send(1);
    Send(5);  // holes 2, 3, 4
    EXPECT_EQ(countOf(logs.all(), "insert empty rtp,seq:"), 3);
    EXPECT_TRUE(logs.has("insert empty rtp,seq:2 m_lastNewSeq:1"));
    EXPECT_TRUE(logs.has("insert empty rtp,seq:4 m_lastNewSeq:1"));
    EXPECT_EQ(out_.seqs().size(), 3u);
    Send(3);  // fills its hole, nothing delivered yet
    EXPECT_TRUE(logs.has("insert no order audio pkt,seq:3,queue size:4"));
    EXPECT_EQ(out_.seqs().size(), 3u);
    Send(2);
    EXPECT_EQ(out_.seqs(), (std::vector<uint16_t>{65535, 0, 1, 2, 3}));
    EXPECT_TRUE(logs.has("not find audio rtp to deocder,queue size:2"));
    Send(1);  // already delivered
    EXPECT_TRUE(logs.has("not find position to insert audio rtp,seq:1"));
    EXPECT_EQ(out_.seqs().size(), 5u);
    EXPECT_EQ(track_->takeReceivedCount(), 4);  // 65535, 0, 1, 5, and not the retransmissions
}

TEST_F(AudioReceive, AHoleIsGivenUpWhenTwentyAreQueued) {
    Send(100);
    for (uint16_t s = 102; s <= 119; ++s) Send(s);
    EXPECT_EQ(receiver_->queued().size(), 19u);
    EXPECT_EQ(out_.seqs().size(), 1u);
    Send(120);
    EXPECT_TRUE(receiver_->queued().empty());
    std::vector<uint16_t> seqs = out_.seqs();
    ASSERT_EQ(seqs.size(), 20u);
    EXPECT_EQ(seqs[1], 102);
    EXPECT_EQ(seqs.back(), 120);
}

TEST_F(AudioReceive, PayloadWithoutHeaderExtensionAndPadding) {
    LogCapture logs;
    // Version 2, extension bit, one CSRC; a one-byte extension block; padding 4.
    Bytes d = {0xB1, 111, 0, 9, 0, 0, 0x10, 0, 0, 0, 0x27, 0x10, 0, 0, 0, 7,
               0xBE, 0xDE, 0, 1, 0x10, 0x85, 0, 0, 'o', 'p', 'u', 's', 0, 0, 0, 4};
    webrtc::RTPHeader h = ParseHeader(d);
    ASSERT_EQ(h.headerLength, 24u);
    ASSERT_EQ(h.paddingLength, 4u);
    receiver_->onRtpPacket(d.data(), d.size(), h);
    ASSERT_EQ(out_.payloads.size(), 1u);
    EXPECT_EQ(out_.payloads[0], (Bytes{'o', 'p', 'u', 's'}));
    EXPECT_EQ(out_.timestamps[0], 0x1000u);
    EXPECT_TRUE(logs.has("audio rtp pkt,padding is :4"));
}

TEST_F(AudioReceive, OneReceiverReportPerSenderReportAndNackLayout) {
    webrtc::rtcp::SenderReport sr;
    sr.SetSenderSsrc(kAudioSsrc);
    receiver_->onSenderReport(sr);
    EXPECT_TRUE(rtcp_.sent.empty()) << "nothing received, nothing reported";
    for (uint16_t s = 1; s <= 5; ++s) Send(s);
    receiver_->onSenderReport(sr);
    receiver_->onSenderReport(sr);
    ASSERT_EQ(rtcp_.sent.size(), 2u);
    EXPECT_EQ(rtcp_.Types(0), (std::vector<std::pair<int, int>>{{201, 1}, {207, 0}}));

    LogCapture logs;
    rtcp_.sent.clear();
    receiver_->sendNack({5, 7});
    ASSERT_EQ(rtcp_.sent.size(), 1u);
    webrtc::rtcp::CommonHeader header;
    ASSERT_TRUE(header.Parse(rtcp_.sent[0].data(), rtcp_.sent[0].size()));
    webrtc::rtcp::Nack nack;
    ASSERT_TRUE(nack.Parse(header));
    EXPECT_EQ(nack.sender_ssrc(), 1u);
    EXPECT_EQ(nack.media_ssrc(), kAudioSsrc);
    EXPECT_EQ(nack.packet_ids(), (std::vector<uint16_t>{5, 7}));
    EXPECT_TRUE(logs.has("qzh send audio nack rtcp ,sequences : 5,7,"));

    // A gap asks at once for what is missing.
    rtcp_.sent.clear();
    Send(8);
    ASSERT_EQ(rtcp_.sent.size(), 1u);
    ASSERT_TRUE(header.Parse(rtcp_.sent[0].data(), rtcp_.sent[0].size()));
    ASSERT_TRUE(nack.Parse(header));
    EXPECT_EQ(nack.packet_ids(), (std::vector<uint16_t>{6, 7}));
}

TEST_F(AudioReceive, FarJumpsRestartOnceAndStraysAreDropped) {
    LogCapture logs;
    Send(1);
    Send(2);
    Send(30002);  // 30000 ahead: a restart, not 29999 holes
    EXPECT_EQ(countOf(logs.all(), "insert empty rtp"), 0);
    EXPECT_EQ(countOf(logs.all(), "audio rtp seq jump:"), 1);
    EXPECT_TRUE(receiver_->queued().empty());
    EXPECT_EQ(out_.seqs(), (std::vector<uint16_t>{1, 2, 30002}));
    Send(2000);  // one stray far behind: dropped
    EXPECT_EQ(out_.seqs().size(), 3u);
    Send(30003);
    EXPECT_EQ(out_.seqs().back(), 30003);
    // Malformed: shorter than its header and padding.
    Bytes bad = RtpBytes(30004, 0, kAudioSsrc, false, {1});
    webrtc::RTPHeader h = ParseHeader(bad);
    h.paddingLength = 200;
    receiver_->onRtpPacket(bad.data(), bad.size(), h);
    EXPECT_EQ(out_.seqs().size(), 4u);
}

struct SinkDouble : yrtc::IRemoteAudioSink {
    int buffered = 700;
    std::vector<float> speeds;
    int played = 0;
    std::vector<std::string> streams;
    int playAudio(const int16_t*, int, int, int, const std::string&) override {
        ++played;
        return buffered;
    }
    int getPlayBuffer(const std::string&) override { return buffered; }
    void setPlaySpeed(float s, const std::string&) override { speeds.push_back(s); }
    void removeStream(const std::string& id) override { streams.push_back("-" + id); }
    void addStream(const std::string& id) override { streams.push_back("+" + id); }
};

TEST(AudioTrack, SpeedFollowsTheSinkBufferAndMuteStopsPlayout) {
    SinkDouble sink;
    auto config = std::make_shared<yrtc::RoomConfig>();
    config->audioSink = &sink;
    yrtc::standalone::setRoomConfig(config);
    {
        RemoteAudioTrack track("u9");
        TestPcm pcm;
        struct Step {
            int buffered;
            int frames;
            std::vector<float> speeds;
        };
        const std::vector<Step> steps = {
            {1300, 2, {1.2f, 1.2f}}, {700, 2, {1.0f}}, {150, 1, {0.8f}}, {700, 1, {1.0f}}, {700, 1, {}}};
        for (const Step& s : steps) {
            SCOPED_TRACE(s.buffered);
            sink.speeds.clear();
            sink.buffered = s.buffered;
            for (int i = 0; i < s.frames; ++i) track.onAudioFrame(pcm);
            EXPECT_EQ(sink.speeds, s.speeds);
        }
        EXPECT_EQ(sink.played, 7);
        track.setMute(true);
        track.onAudioFrame(pcm);
        EXPECT_EQ(sink.played, 7);
        EXPECT_EQ(track.takePlayedCount(), 8);
        EXPECT_EQ(track.takePlayedCount(), 0);
        EXPECT_EQ(track.decodedCount(), 100);
        EXPECT_EQ(track.getAudioDelay(), 0);
        int buffered = 12345;
        EXPECT_EQ(track.getSyncDelay(&buffered), 0);
        EXPECT_EQ(buffered, 0);
    }
    EXPECT_EQ(sink.streams, (std::vector<std::string>{"+u9", "-u9"}));
    yrtc::standalone::setRoomConfig(nullptr);
}

// ---------------------------------------------------------------- video track

struct VideoOut {
    std::mutex m;
    std::vector<Bytes> units;
    std::vector<int64_t> timestamps;
    std::vector<Bytes> sideInfo;
    size_t unitCount() {
        std::lock_guard<std::mutex> l(m);
        return units.size();
    }
    void attach() {
        yrtc::standalone::setRemoteVideoCallback([this](std::string, const uint8_t* p, int n, int64_t ts) {
            std::lock_guard<std::mutex> l(m);
            units.emplace_back(p, p + n);
            timestamps.push_back(ts);
        });
        yrtc::standalone::setSideInfoCallback([this](std::string id, const uint8_t* p, int n) {
            EXPECT_EQ(id, "u7");
            std::lock_guard<std::mutex> l(m);
            sideInfo.emplace_back(p, p + n);
        });
    }
    ~VideoOut() {
        yrtc::standalone::setRemoteVideoCallback(nullptr);
        yrtc::standalone::setSideInfoCallback(nullptr);
    }
};

uint8_t* heapCopy(const Bytes& b) {
    uint8_t* p = new uint8_t[b.size() > 0 ? b.size() : 1];
    if (!b.empty()) memcpy(p, b.data(), b.size());
    return p;
}

TEST(VideoTrack, SideInformationIsCutAtTheNalBoundary) {
    VideoOut out;
    out.attach();
    LogCapture logs;
    RemoteVideoTrack track("u7", 0);
    Bytes uuid(16, 0x11);
    // Data holding a start code and a 3-byte start code (a big-endian ms
    // time 1.7e12 begins 00 00 01 8B).
    Bytes info = {0x00, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x01, 0x8B, 0x9F};
    Bytes payload = uuid;
    payload.insert(payload.end(), info.begin(), info.end());
    const Bytes slice = {0x65, 0x88, 0x84, 0x00};
    struct Case {
        const char* name;
        std::vector<Bytes> units;
        std::vector<Bytes> side;
        size_t queued;
    };
    Bytes big(300, 0x5A);
    Bytes bigExpect(big.begin() + 16, big.end());
    const std::vector<Case> cases = {
        {"SEI holding start codes, then a slice", {SeiUnit(payload.size(), payload), slice}, {info}, 1},
        {"SEI-only access unit", {SeiUnit(payload.size(), payload)}, {info}, 0},
        {"size 300", {SeiUnit(300, big)}, {bigExpect}, 0},
        {"size 15", {SeiUnit(15, Bytes(15, 1)), slice}, {}, 1},
        {"declared past the unit", {SeiUnit(5000, Bytes(40, 1)), slice}, {}, 1},
        {"only a size byte", {Bytes{0x06, 0x05}}, {}, 0},
    };
    int expectedUnits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> l(out.m);
            out.sideInfo.clear();
        }
        std::vector<int> starts;
        Bytes au = AnnexB(c.units, &starts);
        track.pushFrame(heapCopy(au), static_cast<int>(au.size()), 900000, starts);
        expectedUnits += static_cast<int>(c.queued);
        ASSERT_TRUE(waitFor([&] { return out.unitCount() == static_cast<size_t>(expectedUnits); }));
        std::lock_guard<std::mutex> l(out.m);
        EXPECT_EQ(out.sideInfo, c.side);
        if (c.queued) {
            EXPECT_EQ(out.units.back(), AnnexB({slice}));
            EXPECT_EQ(out.timestamps.back(), 10000);
        }
    }
    EXPECT_TRUE(logs.has("sei data len invalide:15"));
    EXPECT_TRUE(logs.has("sei data len invalide:5000"));
    // Three slices that each open a picture came through.
    EXPECT_EQ(track.takeReceivedCount(), 3);
}

TEST(VideoTrack, ShortUnitsParameterSetsAndCounts) {
    VideoOut out;
    out.attach();
    RemoteVideoTrack track("u7", 0);
    for (int size : {0, 1, 4}) {
        Bytes b(static_cast<size_t>(size), 0);
        track.pushFrame(heapCopy(b), size, 0, {});
    }
    track.pushFrame(nullptr, 10, 0, {});
    Bytes sei5 = {0, 0, 0, 1, 0x06};  // an SEI NAL header and nothing else
    track.pushFrame(heapCopy(sei5), 5, 0, {0});
    Bytes key = AnnexB({{0x67, 0x42}, {0x68, 0xCE}, {0x65, 0x88}});
    track.pushFrame(heapCopy(key), static_cast<int>(key.size()), 90, {0, 6, 12});
    ASSERT_TRUE(waitFor([&] { return out.unitCount() == 2; }));
    std::lock_guard<std::mutex> l(out.m);
    EXPECT_EQ(out.units[1], key);
    EXPECT_EQ(track.takeReceivedCount(), 1) << "the IDR picture behind its parameter sets is one picture";
}

// The receiver hands on every NAL unit as it completes: the statistics count
// pictures (units holding a slice with first_mb_in_slice 0), whatever
// delimiters, parameter sets, SEI units or further slices come with them.
TEST(VideoTrack, ReceivedCountIsPictures) {
    VideoOut out;
    out.attach();
    RemoteVideoTrack track("u7", 0);
    const Bytes aud = {0x09, 0xF0}, sps = {0x67, 0x42}, pps = {0x68, 0xCE}, sei = {0x06, 0x01, 0x01, 0x00};
    const Bytes idr = {0x65, 0x88, 0x84}, slice = {0x41, 0x9A, 0x02};
    const Bytes secondSlice = {0x41, 0x40, 0x02};  // first_mb_in_slice 1
    struct Case {
        const char* name;
        std::vector<std::vector<Bytes>> pushes;  // one picture's units as the receiver completes them
        int pictures;
    };
    const std::vector<Case> cases = {
        {"delimited key picture, units apart", {{aud}, {sps}, {pps}, {idr}}, 1},
        {"delimiter and parameter sets aggregated, IDR fragmented", {{aud, sps, pps}, {idr}}, 1},
        {"delimited delta picture", {{aud}, {slice}}, 1},
        {"delimiter and SEI aggregated with the slice", {{aud, sei, slice}}, 1},
        {"two slices of one picture", {{slice}, {secondSlice}}, 1},
        {"parameter sets alone", {{sps, pps}}, 0},
        {"no delimiters", {{slice}}, 1},
    };
    size_t pushed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& units : c.pushes) {
            std::vector<int> starts;
            const Bytes b = AnnexB(units, &starts);
            track.pushFrame(heapCopy(b), static_cast<int>(b.size()), 900, starts);
            ++pushed;
        }
        ASSERT_TRUE(waitFor([&] { return out.unitCount() == pushed; }));
        EXPECT_EQ(track.takeReceivedCount(), c.pictures);
    }
}

TEST(VideoTrack, DecodedPicturesAsArgbOrI420) {
    struct Call {
        int planes0Size, stride0, width, height, format;
    };
    std::vector<Call> calls;
    auto config = std::make_shared<yrtc::RoomConfig>();
    config->pictureFormat = 11;
    config->videoFrameCallback = [&](uint8_t** planes, int* sizes, std::string, int w, int h, int* strides, int f) {
        EXPECT_NE(planes[0], nullptr);
        calls.push_back({sizes[0], strides[0], w, h, f});
    };
    yrtc::standalone::setRoomConfig(config);
    {
        RemoteVideoTrack track("u7", 0);
        TestPicture small(640, 360), large(1280, 720);
        track.onVideoFrame(small);
        track.onVideoFrame(large);
        config->pictureFormat = 0;
        track.onVideoFrame(small);
        track.setMute(true);
        track.onVideoFrame(small);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].planes0Size, 921600);
        EXPECT_EQ(calls[0].stride0, 2560);
        EXPECT_EQ(calls[0].format, 11);
        EXPECT_EQ(calls[1].planes0Size, 1280 * 720 * 4);
        EXPECT_EQ(calls[2].format, 1);
        EXPECT_EQ(calls[2].planes0Size, 640 * 360);
        EXPECT_EQ(track.takeRenderedCount(false), 3);
        EXPECT_EQ(track.takeRenderedCount(true), 3);
        EXPECT_EQ(track.decodedCount(), 20);
    }
    yrtc::standalone::setRoomConfig(nullptr);
}

// ---------------------------------------------------------------- video receiver

class VideoReceive : public ::testing::Test {
protected:
    void SetUp() override {
        out_.attach();
        track_.reset(new RemoteVideoTrack("u7", 0));
        receiver_.reset(new RemoteVideoRtpRtcp(track_.get(), kVideoSsrc, kRtxSsrc, &rtcp_, true));
    }
    void TearDown() override {
        receiver_.reset();
        track_.reset();
    }
    void Deliver(Bytes d) {
        webrtc::RTPHeader h = ParseHeader(d);
        receiver_->onRtpPacket(d.data(), d.size(), h, false);
    }
    static Bytes Rtx(uint16_t rtxSeq, const Bytes& media) {
        webrtc::RTPHeader h = ParseHeader(media);
        Bytes payload = {static_cast<uint8_t>(h.sequenceNumber >> 8), static_cast<uint8_t>(h.sequenceNumber)};
        payload.insert(payload.end(), media.begin() + 12, media.end());
        return RtpBytes(rtxSeq, h.timestamp, kRtxSsrc, h.markerBit, payload, 97);
    }

    VideoOut out_;
    RtcpCapture rtcp_;
    std::unique_ptr<RemoteVideoTrack> track_;
    std::unique_ptr<RemoteVideoRtpRtcp> receiver_;
};

TEST_F(VideoReceive, KeyFrameFromStapAAndFuAThenSeiInADeltaFrame) {
    Bytes uuid(16, 0x22);
    Bytes info = {0, 0, 0, 1, 0x42};
    Bytes seiData = uuid;
    seiData.insert(seiData.end(), info.begin(), info.end());
    const Bytes sei = SeiUnit(seiData.size(), seiData);
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1E}, pps = {0x68, 0xCE, 0x3C, 0x80};
    const Bytes slice = {0x41, 0x9A, 0x02, 0x03};
    auto stapA = [](std::vector<const Bytes*> units) {
        Bytes stap = {0x18};
        for (const Bytes* u : units) {
            stap.push_back(0);
            stap.push_back(static_cast<uint8_t>(u->size()));
            stap.insert(stap.end(), u->begin(), u->end());
        }
        return stap;
    };
    Bytes idr = {0x65};
    for (int i = 0; i < 40; ++i) idr.push_back(static_cast<uint8_t>(i + 1));
    Bytes fu1 = {0x7C, 0x85}, fu2 = {0x7C, 0x45};
    fu1.insert(fu1.end(), idr.begin() + 1, idr.begin() + 21);
    fu2.insert(fu2.end(), idr.begin() + 21, idr.end());
    Deliver(RtpBytes(65535, 180000, kVideoSsrc, false, stapA({&sps, &pps}), 102));
    Deliver(RtpBytes(0, 180000, kVideoSsrc, false, fu1, 102));
    Deliver(RtpBytes(1, 180000, kVideoSsrc, true, fu2, 102));
    Deliver(RtpBytes(2, 183000, kVideoSsrc, true, stapA({&sei, &slice}), 102));
    // A frame ends where the depacketizer saw a NAL unit end: the
    // parameter sets, the IDR slice and the delta slice arrive apart.
    ASSERT_TRUE(waitFor([&] { return out_.unitCount() == 3; }));
    std::lock_guard<std::mutex> l(out_.m);
    EXPECT_EQ(out_.units[0], AnnexB({sps, pps}));
    EXPECT_EQ(out_.units[1], AnnexB({idr}));
    EXPECT_EQ(out_.timestamps[1], 2000);
    EXPECT_EQ(out_.units[2], AnnexB({slice}));
    ASSERT_EQ(out_.sideInfo.size(), 1u);
    EXPECT_EQ(out_.sideInfo[0], info);
}

// Delimited key pictures (STAP-A[AUD, SPS, PPS], the IDR slice in FU-A):
// the second one's STAP-A is lost, its IDR slice waits for the
// retransmission and reaches the host behind it. With parameter sets only at
// the start, an IDR slice after a unit that never came opens the stream
// again.
TEST_F(VideoReceive, IdrSliceWaitsForItsLostParameterSetsOrOpensAfterALostUnit) {
    const Bytes aud = {0x09, 0xF0}, sps = {0x67, 0x42, 0xC0, 0x1E}, pps = {0x68, 0xCE, 0x3C, 0x80};
    Bytes stap = {0x18};
    for (const Bytes* u : {&aud, &sps, &pps}) {
        stap.push_back(0);
        stap.push_back(static_cast<uint8_t>(u->size()));
        stap.insert(stap.end(), u->begin(), u->end());
    }
    const Bytes fu1 = {0x7C, 0x85, 1, 2}, fu2 = {0x7C, 0x45, 3};
    const Bytes idr = {0x65, 1, 2, 3};
    Deliver(RtpBytes(100, 9000, kVideoSsrc, false, stap, 102));
    Deliver(RtpBytes(101, 9000, kVideoSsrc, false, fu1, 102));
    Deliver(RtpBytes(102, 9000, kVideoSsrc, true, fu2, 102));
    ASSERT_TRUE(waitFor([&] { return out_.unitCount() == 2; }));
    // 103 (the next STAP-A) is lost; the IDR slice is complete.
    Deliver(RtpBytes(104, 18000, kVideoSsrc, false, fu1, 102));
    Deliver(RtpBytes(105, 18000, kVideoSsrc, true, fu2, 102));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(out_.unitCount(), 2u) << "the IDR slice went on without its parameter sets";
    Deliver(RtpBytes(103, 18000, kVideoSsrc, false, stap, 102));
    ASSERT_TRUE(waitFor([&] { return out_.unitCount() == 4; }));
    {
        std::lock_guard<std::mutex> l(out_.m);
        EXPECT_EQ(out_.units[2], AnnexB({aud, sps, pps}));
        EXPECT_EQ(out_.units[3], AnnexB({idr}));
    }
    // A fragment of the next IDR slice (107) never comes; its group is
    // skipped, and the IDR slice after it (no parameter sets) opens again.
    Deliver(RtpBytes(106, 27000, kVideoSsrc, false, fu1, 102));
    Deliver(RtpBytes(108, 27000, kVideoSsrc, true, fu2, 102));
    Deliver(RtpBytes(109, 30000, kVideoSsrc, true, {0x41, 0x9A}, 102));
    Deliver(RtpBytes(110, 36000, kVideoSsrc, false, fu1, 102));
    Deliver(RtpBytes(111, 36000, kVideoSsrc, true, fu2, 102));
    Deliver(RtpBytes(112, 39000, kVideoSsrc, true, {0x41, 0x9B}, 102));
    ASSERT_TRUE(waitFor([&] { return out_.unitCount() == 6; }));
    std::lock_guard<std::mutex> l(out_.m);
    EXPECT_EQ(out_.timestamps[4], 36000 / 90);
    EXPECT_EQ(out_.units[5], AnnexB({{0x41, 0x9B}}));
}

// ---------------------------------------------------------------- whole pictures

// A clip of two-slice pictures from libx264 (baseline, parameter sets before
// every key picture), as NAL units per picture.
std::vector<std::vector<Bytes>> TwoSliceClip(int pictures, int keyint) {
    x264_param_t param;
    x264_param_default_preset(&param, "ultrafast", "zerolatency");
    param.i_width = 160;
    param.i_height = 96;
    param.i_csp = X264_CSP_I420;
    param.i_threads = 1;
    param.b_sliced_threads = 0;
    param.i_slice_count = 2;
    param.i_keyint_max = keyint;
    param.i_keyint_min = keyint;
    param.i_scenecut_threshold = 0;
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    param.i_fps_num = 20;
    param.i_fps_den = 1;
    x264_param_apply_profile(&param, "baseline");
    x264_t* encoder = x264_encoder_open(&param);
    x264_picture_t in, out;
    x264_picture_alloc(&in, X264_CSP_I420, param.i_width, param.i_height);
    std::vector<std::vector<Bytes>> clip;
    for (int i = 0; i < pictures; ++i) {
        for (int y = 0; y < param.i_height; ++y)
            for (int x = 0; x < param.i_width; ++x)
                in.img.plane[0][y * in.img.i_stride[0] + x] = static_cast<uint8_t>(x + 2 * y + 3 * i + ((x / 8 + y / 8) % 2) * 40);
        for (int pl = 1; pl < 3; ++pl)
            memset(in.img.plane[pl], 100 + 20 * pl + i, static_cast<size_t>(in.img.i_stride[pl] * param.i_height / 2));
        in.i_pts = i;
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_encode(encoder, &nals, &count, &in, &out) <= 0) continue;
        std::vector<Bytes> picture;
        for (int k = 0; k < count; ++k) {
            const uint8_t* p = nals[k].p_payload;
            const int skip = p[2] == 1 ? 3 : 4;
            if ((p[skip] & 0x1F) == 6) continue;  // the encoder's own SEI
            picture.emplace_back(p + skip, p + nals[k].i_payload);
        }
        clip.push_back(picture);
    }
    x264_picture_clean(&in);
    x264_encoder_close(encoder);
    return clip;
}

// Decodes the units the host received, picture by picture (units of one
// time stamp), with libavcodec; returns the pictures decoded without error.
int DecodeClean(const std::vector<Bytes>& units, const std::vector<int64_t>& timestamps, std::string* why) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int clean = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (frame->decode_error_flags == 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT))
                ++clean;
            else
                *why += " concealed picture";
        }
    };
    for (size_t i = 0; i < units.size();) {
        Bytes picture;
        size_t j = i;
        for (; j < units.size() && timestamps[j] == timestamps[i]; ++j)
            picture.insert(picture.end(), units[j].begin(), units[j].end());
        i = j;
        av_new_packet(pkt, static_cast<int>(picture.size()));
        memcpy(pkt->data, picture.data(), picture.size());
        if (avcodec_send_packet(ctx, pkt) < 0) *why += " refused picture";
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return clean;
}

// Five two-slice pictures, the fourth a key picture with its SPS and PPS in
// packets of their own. The packets from the last one of the picture before
// the key picture to the first one after it arrive in every order that
// moves one packet up to five places (a PPS overtaking its SPS, the SPS
// overtaking the previous picture's last slice, a middle fragment of the
// first IDR slice coming after the second slice): nothing is lost, so every
// NAL unit reaches the host, in order, and every picture decodes clean.
TEST(VideoWholePictures, ReorderedKeyPictureDeliversEveryUnitAndDecodesClean) {
    const std::vector<std::vector<Bytes>> clip = TwoSliceClip(5, 3);
    ASSERT_EQ(clip.size(), 5u);
    std::vector<Bytes> packets, expected;
    std::vector<int64_t> expectedTs;
    std::vector<size_t> pictureStart;
    uint16_t seq = 65520;  // the key picture crosses the wrap
    for (size_t i = 0; i < clip.size(); ++i) {
        pictureStart.push_back(packets.size());
        for (const Bytes& rtp : ytesting::packetizeH264(clip[i], &seq, static_cast<uint32_t>(90000 + 4500 * i), kVideoSsrc, 102, 200))
            packets.push_back(rtp);
        for (const Bytes& nal : clip[i]) {
            expected.push_back(AnnexB({nal}));
            expectedTs.push_back(static_cast<int64_t>((90000 + 4500 * i) / 90));
        }
    }
    ASSERT_EQ(clip[3][0][0] & 0x1F, 7) << "the fourth picture is not a key picture";
    size_t idrSlices = 0, fragmentedSlice1 = 0;
    for (size_t k = pictureStart[3]; k < pictureStart[4]; ++k) {
        idrSlices += packets[k][12] == 0x65 || (packets[k][12] & 0x1F) == 28 && (packets[k][13] & 0x9F) == 0x85;
        fragmentedSlice1 += (packets[k][12] & 0x1F) == 28 && idrSlices == 1;
    }
    ASSERT_EQ(idrSlices, 2u);
    ASSERT_GE(fragmentedSlice1, 3u) << "the first IDR slice has no middle fragment";
    const size_t from = pictureStart[3] - 1, to = pictureStart[4];  // the window, inclusive
    ASSERT_LE(to - from, 20u) << "the key picture is larger than the test means";

    int orders = 0;
    for (size_t a = from; a <= to; ++a) {
        for (size_t b = a > from + 5 ? a - 5 : from; b <= std::min(to, a + 5); ++b) {
            if (a == b) continue;
            std::vector<Bytes> order = packets;
            Bytes moved = order[a];
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(a));
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(b), moved);
            SCOPED_TRACE("packet " + std::to_string(a - from) + " of the window arrives at " + std::to_string(b - from));
            VideoOut out;
            out.attach();
            RtcpCapture rtcp;
            auto track = std::make_unique<RemoteVideoTrack>("u7", 0);
            auto receiver = std::make_unique<RemoteVideoRtpRtcp>(track.get(), kVideoSsrc, kRtxSsrc, &rtcp, true);
            for (Bytes& d : order) {
                webrtc::RTPHeader h = ParseHeader(d);
                receiver->onRtpPacket(d.data(), d.size(), h, false);
            }
            ASSERT_TRUE(waitFor([&] { return out.unitCount() >= expected.size(); }, 1000)) << out.unitCount();
            receiver.reset();
            track.reset();
            std::lock_guard<std::mutex> l(out.m);
            EXPECT_EQ(out.units, expected);
            std::string why;
            EXPECT_EQ(DecodeClean(out.units, out.timestamps, &why), 5) << why;
            ++orders;
        }
    }
    EXPECT_GT(orders, 50);
}

// A padding-only packet (a bandwidth probe) on the video SSRC takes its
// number: it is not asked for, and the pictures after it go on.
TEST_F(VideoReceive, PaddingOnlyPacketTakesItsNumber) {
    Deliver(RtpBytes(9, 9000, kVideoSsrc, false, {0x67, 0x42, 0xC0, 0x1E}, 102));
    Deliver(RtpBytes(10, 9000, kVideoSsrc, true, {0x65, 0x88, 1}, 102));
    Deliver(RtpBytes(11, 9000, kVideoSsrc, false, {}, 102, 200));
    Deliver(RtpBytes(12, 12000, kVideoSsrc, true, {0x41, 0x9A, 2}, 102));
    // Padding bits on a media packet are cut off, as before.
    Deliver(RtpBytes(13, 15000, kVideoSsrc, true, {0x41, 0x9A, 3}, 102, 20));
    Deliver(RtpBytes(15, 18000, kVideoSsrc, false, {}, 102, 255));
    Deliver(RtpBytes(14, 18000, kVideoSsrc, true, {0x41, 0x9A, 4}, 102));  // the padding overtook it
    Deliver(RtpBytes(16, 21000, kVideoSsrc, true, {0x41, 0x9A, 5}, 102));
    ASSERT_TRUE(waitFor([&] { return out_.unitCount() == 6; })) << out_.unitCount();
    {
        std::lock_guard<std::mutex> l(out_.m);
        EXPECT_EQ(out_.units[3], AnnexB({{0x41, 0x9A, 3}}));
        EXPECT_EQ(out_.units[5], AnnexB({{0x41, 0x9A, 5}}));
    }
    // 14 was asked for (the padding at 15 revealed it); 11 and 15 never.
    EXPECT_EQ(NackedIds(rtcp_), std::vector<uint16_t>{14});
    EXPECT_EQ(receiver_->statistics().transmitted().packets, 8u);
}

TEST_F(VideoReceive, RtxIsUnwrappedCountedTwiceAndDroppedAsDuplicate) {
    LogCapture logs;
    const Bytes media = RtpBytes(7, 3000, kVideoSsrc, true, {0x41, 0x9A, 0x01}, 102);
    const Bytes rtx = Rtx(500, media);
    Deliver(rtx);
    size_t len = 0;
    const uint8_t* rebuilt = receiver_->lastUnwrappedRtx(&len);
    ASSERT_EQ(len, media.size());
    EXPECT_EQ(rebuilt[1], 0xE0);
    EXPECT_EQ(Bytes(rebuilt + 2, rebuilt + 4), (Bytes{0, 7}));
    EXPECT_EQ(Bytes(rebuilt + 8, rebuilt + 12), (Bytes{0, 0, 0x4E, 0x20}));
    EXPECT_EQ(Bytes(rebuilt + 12, rebuilt + len), (Bytes{0x41, 0x9A, 0x01}));
    EXPECT_TRUE(logs.has("find rtx pkt,ssrc:30000,seq:500"));
    EXPECT_TRUE(logs.has("receive video rtx packet recv, ssrc=20000 rtx_seq=500 origin_seq=7"));
    Deliver(media);
    EXPECT_EQ(receiver_->statistics().transmitted().packets, 2u);
    EXPECT_TRUE(logs.has("same seq:7"));
    // An RTX packet too short for its OSN, and a payload the depacketizer refuses.
    Deliver(RtpBytes(501, 0, kRtxSsrc, false, {0x00}, 97));
    EXPECT_TRUE(logs.has("drop short rtx packet"));
    Deliver(RtpBytes(9, 0, kVideoSsrc, false, {0x18, 0x00}, 102));
    EXPECT_TRUE(logs.has("Parse rtp header failed, seq=9 ssrc=20000"));
}

TEST_F(VideoReceive, NackLineAndOneReportPerSenderReport) {
    LogCapture logs;
    Deliver(RtpBytes(1, 0, kVideoSsrc, true, {0x65, 1}, 102));
    Deliver(RtpBytes(4, 0, kVideoSsrc, true, {0x41, 1}, 102));
    ASSERT_EQ(rtcp_.sent.size(), 1u);
    webrtc::rtcp::CommonHeader header;
    ASSERT_TRUE(header.Parse(rtcp_.sent[0].data(), rtcp_.sent[0].size()));
    webrtc::rtcp::Nack nack;
    ASSERT_TRUE(nack.Parse(header));
    EXPECT_EQ(nack.sender_ssrc(), 2u);
    EXPECT_EQ(nack.media_ssrc(), kVideoSsrc);
    EXPECT_EQ(nack.packet_ids(), (std::vector<uint16_t>{2, 3}));
    EXPECT_TRUE(logs.has("send nack rtcp , ssrc=20000 sequences=2,3,"));
    rtcp_.sent.clear();
    webrtc::rtcp::SenderReport sr;
    sr.SetSenderSsrc(kVideoSsrc);
    receiver_->onSenderReport(sr);
    ASSERT_EQ(rtcp_.sent.size(), 1u);
    EXPECT_EQ(rtcp_.Types(0), (std::vector<std::pair<int, int>>{{201, 1}, {207, 0}}));
}

TEST_F(VideoReceive, MalformedPacketsLeaveNoTrace) {
    // A table of payloads the depacketizer or the buffer must survive.
    const std::vector<Bytes> payloads = {{}, {0x7C}, {0x18}, {0x18, 0x00, 0x05, 0x67}, {0x7C, 0x05},
                                         {0x06}, {0x06, 0x05, 0xFF, 0xFF}, {0x7C, 0x86, 0x05}};
    uint16_t seq = 100;
    for (const Bytes& p : payloads) Deliver(RtpBytes(seq++, 0, kVideoSsrc, true, p, 102));
    // A 30000-packet jump lands on another slot: no fault.
    Deliver(RtpBytes(static_cast<uint16_t>(seq + 30000), 0, kVideoSsrc, true, {0x65, 1}, 102));
    SUCCEED();
}

// ---------------------------------------------------------------- strays, restarts, order

TEST(NackListJumps, AJumpAddsOnlyItsAgeWindowAndANewNumberingStartsOver) {
    struct Case {
        const char* name;
        uint16_t to;          // the packet after 1000
        size_t listed;        // numbers listed after it
        uint16_t oldestListed;
    };
    const std::vector<Case> cases = {
        {"a gap of 250 (the old rule)", 1251, 250, 1001},
        {"a jump of 2000: the last 300", 3000, 300, 2700},
        {"a confirmed restart 30000 ahead", 31000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yrtc::NackList list("test");
        list.OnReceivedPacket(1000, false);
        list.OnReceivedPacket(c.to, false);
        ASSERT_EQ(list.entries().size(), c.listed);
        if (c.listed)
            EXPECT_EQ(list.entries().begin()->first, c.oldestListed);
        EXPECT_EQ(list.newest_seq_num(), c.to);
        // A loss right after is asked for at once (sequence rule), and once
        // the big batch has gone by (it is never sendable), alone.
        list.GetNackBatch(yrtc::kSeqNumOnly, 0);
        list.OnReceivedPacket(static_cast<uint16_t>(c.to + 2), false);
        EXPECT_EQ(list.GetNackBatch(yrtc::kSeqNumOnly, 0), std::vector<uint16_t>{static_cast<uint16_t>(c.to + 1)});
    }
}

TEST(SeqValidator, FarJumpsAreSuspectsUntilTheNextPacketFollows) {
    yrtc::RtpSeqValidator v;
    using V = yrtc::RtpSeqValidator;
    const std::vector<std::pair<uint16_t, V::Verdict>> steps = {
        {65000, V::kAccept}, {65001, V::kAccept}, {62001, V::kAccept},  // 3000 behind: late
        {62000, V::kSuspect}, {65002, V::kAccept},                      // 3001 behind, not followed: dropped
        {1424, V::kAccept},                                             // 1958 ahead across the wrap
        {4424, V::kSuspect}, {1425, V::kAccept},                        // 3000 ahead, dropped by the next packet
        {4425, V::kSuspect}, {4427, V::kSuspect},                       // not its follower: dropped, a new suspect
        {4428, V::kRestart}, {4429, V::kAccept}, {4427, V::kAccept},
        {1000, V::kSuspect}, {1001, V::kRestart},                       // the sender went back
    };
    for (const auto& step : steps) {
        webrtc::RTPHeader h;
        h.sequenceNumber = step.first;
        const uint8_t byte = static_cast<uint8_t>(step.first);
        EXPECT_EQ(v.Check(&byte, 1, h, step.first), step.second) << step.first;
        if (step.second == V::kRestart) {
            const V::Held held = v.TakeSuspect();
            const uint16_t suspect = static_cast<uint16_t>(step.first - 1);
            EXPECT_EQ(held.header.sequenceNumber, suspect);
            EXPECT_EQ(held.flags, suspect);
            EXPECT_EQ(held.data, std::vector<uint8_t>{static_cast<uint8_t>(suspect)});
        }
    }
    EXPECT_EQ(v.dropped(), 3u);
}

struct ClearingSink : yrtc::OnReceiveFrameCallbackOri {
    // Releases like the reference finder does: each frame clears the buffer
    // to its first packet.
    void onReceivedFrame(std::unique_ptr<RtpFrameOri> f) override {
        order.push_back(f->first_seq_num);
        if (buffer) buffer->ClearTo(f->first_seq_num);
        frames.push_back(std::move(f));
    }
    PacketBuffer* buffer = nullptr;
    std::vector<uint16_t> order;
    std::vector<std::unique_ptr<RtpFrameOri>> frames;
};

struct Pkt {
    uint16_t seq;
    bool begin, end, key;
    uint8_t nalu;
    uint32_t ts;
};

BufferedPacket Make(const Pkt& k) {
    BufferedPacket p = Packet(k.seq, k.begin, k.end);
    p.frame_type = k.key ? 0 : 1;
    p.nalu_type = k.nalu;
    p.timestamp = k.ts;
    return p;
}

// The first packet of each picture the buffer releases, in order, for
// packets inserted in |arrival| order.
template <typename Arrival, typename MakePacket>
std::vector<uint16_t> ReleaseOrder(const std::vector<Arrival>& arrival, MakePacket make) {
    ClearingSink sink;
    PacketBuffer buffer(&sink);
    sink.buffer = &buffer;
    for (const Arrival& a : arrival) {
        BufferedPacket p = make(a);
        buffer.InsertPacket(&p);
    }
    return sink.order;
}

// Pictures go on in sequence order; a key picture waits for the unfinished
// picture before it; a stream's slice-led first picture waits for the
// packet before it until the next picture begins; a stray's slot gives way.
TEST(PacketBuffer, ReleaseOrderLateRepairBeforeAKeyPictureAndTheStreamStart) {
    // O [8,9], P [10..12], K [13,14] a key picture, D [15] a delta.
    const Pkt o8{8, true, false, true, 7, 900}, o9{9, false, true, true, 5, 900};
    const Pkt p10{10, true, false, false, 1, 1800}, p11{11, false, false, false, 1, 1800},
        p12{12, false, true, false, 1, 1800};
    const Pkt k13{13, true, false, true, 5, 2700}, k14{14, false, true, true, 5, 2700};
    const Pkt d15{15, true, true, false, 1, 3600};
    const Pkt a7{7, true, false, true, 7, 900}, i8{8, true, true, true, 5, 900};  // SPS, then the IDR slice
    struct Case {
        const char* name;
        std::vector<Pkt> arrival;
        std::vector<uint16_t> order;  // first packet of each picture, as released
    };
    const std::vector<Case> cases = {
        {"middle packet of the picture before a key picture repaired after it",
         {o8, o9, p10, p12, k13, k14, p11}, {8, 10, 13}},
        {"first packet of the picture before a key picture late",
         {o8, o9, p11, p12, k13, k14, p10}, {8, 10, 13}},
        {"a held key picture goes before the picture after it",
         {o8, o9, p10, p11, k13, k14, d15, p12}, {8, 10, 13, 15}},
        {"parameter sets behind the slice that opens the stream", {i8, a7}, {7}},
        {"a slice-led first picture goes on when the next begins", {k13, k14, d15}, {13, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReleaseOrder(c.arrival, Make), c.order);
    }
}

// A unit as the depacketizer hands it on: start code, NAL header, and for
// a slice the first byte of its header (bit 7 set: first_mb_in_slice 0,
// the picture's first slice).
struct Unit {
    uint16_t seq;
    bool begin, end;
    uint8_t nalu;  // 0: a later fragment of a unit
    bool first_slice;
    uint32_t ts;
};

BufferedPacket MakeUnit(const Unit& u) {
    BufferedPacket p;
    p.seq_num = u.seq;
    p.size = 6;
    p.data.reset(new uint8_t[6]{0, 0, 0, 1, static_cast<uint8_t>(0x60 | u.nalu),
                                static_cast<uint8_t>(u.first_slice ? 0x88 : 0x08)});
    p.frame_begin = u.begin;
    p.frame_end = u.end;
    p.timestamp = u.ts;
    p.nalu_type = u.nalu;
    p.frame_type = u.nalu == 5 || u.nalu == 7 || u.nalu == 8 ? 0 : 1;
    if (u.begin)
        p.nal_starts = {0};
    return p;
}

// A picture whose first units never came is not handed on from a later
// unit (a PPS without its SPS, a slice after the first), at the stream's
// start or when its wait runs out; a late first unit of a held picture makes
// it another picture; a slice-led first picture waits until the next
// picture is whole; a stray's far timestamp does not cut a wait short.
TEST(PacketBuffer, APictureGoesOnOnlyFromItsFirstUnit) {
    const uint32_t later = 50000;  // beyond the longest wait
    const Unit sps1{1, true, false, 7, false, 900}, idr2{2, false, true, 5, false, 900};
    const Unit d3{3, true, true, 1, true, 1800}, d4{4, true, true, 1, true, 2700};
    const Unit next5{5, true, false, 1, false, 1800}, next6{6, false, true, 0, false, 1800};
    const Unit sps7{7, true, false, 7, false, 900 + later}, idr8{8, false, true, 5, true, 900 + later};
    const Unit sps9{9, true, false, 7, false, 900 + 2 * later}, idr10{10, false, true, 5, true, 900 + 2 * later};
    const Unit pps18{18, true, false, 8, false, 900}, idr19{19, true, false, 5, true, 900},
        idr20{20, true, true, 5, false, 900};
    // (a key picture after an unfinished one waits for it until a later one)
    const Unit sps21{21, true, false, 7, false, 1800}, idr22{22, false, true, 5, true, 1800};
    const Unit sps23{23, true, false, 7, false, 1800 + later}, idr24{24, false, true, 5, true, 1800 + later};
    const Unit nextIdr19{19, true, false, 5, false, 900}, end20{20, false, true, 0, false, 900};
    const Unit pps19{19, true, false, 8, false, 900};
    const Unit sps18{18, true, false, 7, false, 900}, slice21{21, true, false, 1, true, 1800},
        end22{22, false, true, 0, false, 1800};
    const Unit strayUnit{9001, false, false, 0, false, 900000};
    struct Case {
        const char* name;
        std::vector<Unit> arrival;
        std::vector<uint16_t> order;
    };
    const std::vector<Case> cases = {
        {"a later slice opens the stream", {nextIdr19, end20, sps21, idr22, sps23, idr24}, {21, 23}},
        {"a PPS opens the stream", {pps19, end20, sps21, idr22, sps23, idr24}, {21, 23}},
        {"a later slice when the wait runs out", {sps1, idr2, next5, next6, sps7, idr8, sps9, idr10}, {1, 7, 9}},
        {"the first units of a waiting picture come late", {idr19, idr20, pps18, sps21, idr22, sps23, idr24},
         {21, 23}},
        {"the parameter sets of the first picture after the next began", {idr19, end20, slice21, sps18, end22},
         {18, 21}},
        {"a stray's time after the first packet", {sps1, strayUnit, idr2, d4, d3}, {1, 3, 4}},
        {"a stray's time before the first packet", {strayUnit, sps1, idr2, d4, d3}, {1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReleaseOrder(c.arrival, MakeUnit), c.order);
    }
}

TEST(PacketBuffer, AStraysSlotGivesWayToTheStream) {
    LogCapture logs;
    ClearingSink sink;
    PacketBuffer buffer(&sink);
    sink.buffer = &buffer;
    uint16_t seq = 100;
    BufferedPacket first = Make({seq++, true, true, true, 7, 0});
    buffer.InsertPacket(&first);
    // 6244 ahead: its slot is the one of 200.
    BufferedPacket stray = Make({static_cast<uint16_t>(100 + 6244), false, false, false, 1, 0});
    EXPECT_TRUE(buffer.InsertPacket(&stray));
    for (; seq < 400; ++seq) {
        BufferedPacket p = Make({seq, true, true, false, 1, seq * 90u});
        EXPECT_TRUE(buffer.InsertPacket(&p)) << seq;
    }
    EXPECT_EQ(sink.frames.size(), 300u);
    EXPECT_FALSE(logs.has("sequence buffer is full, reset"));
    EXPECT_TRUE(logs.has("stale seq:6344 gives its slot to seq:200"));
}

// A stray numbered far ahead on the video SSRC is not stored, counted or
// listed: a later loss is still asked for and the pictures go on; a
// restart (the next packet follows the jump) is taken at once.
TEST_F(VideoReceive, AStrayFarAheadLeavesRepairOnAndARestartIsTaken) {
    uint16_t seq = 100;
    uint32_t ts = 9000;
    auto picture = [&](bool deliver = true) {
        const Bytes d = RtpBytes(seq++, ts, kVideoSsrc, true, {0x41, 0x9A, static_cast<uint8_t>(seq)}, 102);
        ts += 3000;
        if (deliver) Deliver(d);
    };
    Deliver(RtpBytes(seq++, ts, kVideoSsrc, true, {0x67, 0x42, 0xC0, 0x1E}, 102));
    Deliver(RtpBytes(seq++, ts, kVideoSsrc, true, {0x65, 0x88, 1}, 102));
    for (int i = 0; i < 5; ++i) picture();
    Deliver(RtpBytes(static_cast<uint16_t>(seq + 5000), ts, kVideoSsrc, true, {0x41, 0x9A, 0x77}, 102));
    picture(false);  // lost
    for (int i = 0; i < 3; ++i) picture();
    EXPECT_EQ(NackedIds(rtcp_), std::vector<uint16_t>{static_cast<uint16_t>(seq - 4)});
    EXPECT_EQ(receiver_->statistics().transmitted().packets, 10u) << "the stray was counted";
    // The sender starts over 30000 ahead: the jump is no loss, a loss after
    // it is asked for alone.
    rtcp_.sent.clear();
    seq = static_cast<uint16_t>(seq + 30000);
    Deliver(RtpBytes(seq++, ts, kVideoSsrc, true, {0x65, 0x88, 2}, 102));
    ts += 3000;
    picture();
    picture(false);
    picture();
    EXPECT_EQ(NackedIds(rtcp_), std::vector<uint16_t>{static_cast<uint16_t>(seq - 2)});
    EXPECT_EQ(receiver_->statistics().transmitted().packets, 13u);
}

// The key picture after an unfinished picture waits for its repair while
// one may come: two round trips and kRepairSlackMs after the first request
// (the answer to it or to one retry).
TEST(VideoHold, KeyPictureWaitsForTheRepairOnlyWhileItMayCome) {
    VideoOut out;
    out.attach();
    RtcpCapture rtcp;
    webrtc::SimulatedClock clock(1000000);
    auto track = std::make_unique<RemoteVideoTrack>("u7", 0);
    auto receiver = std::make_unique<RemoteVideoRtpRtcp>(track.get(), kVideoSsrc, kRtxSsrc, &rtcp, true, &clock);
    auto deliver = [&](const Bytes& d) {
        webrtc::RTPHeader h = ParseHeader(d);
        receiver->onRtpPacket(d.data(), d.size(), h, false);
    };
    const Bytes fuStart = {0x7C, 0x81, 1}, fuMiddle = {0x7C, 0x01, 2}, fuEnd = {0x7C, 0x41, 3};
    const Bytes idrStart = {0x7C, 0x85, 1}, idrEnd = {0x7C, 0x45, 3};
    deliver(RtpBytes(10, 9000, kVideoSsrc, false, {0x67, 0x42, 0xC0, 0x1E}, 102));
    deliver(RtpBytes(11, 9000, kVideoSsrc, true, {0x65, 0x88, 1}, 102));
    ASSERT_TRUE(waitFor([&] { return out.unitCount() == 2; }));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the repair comes" : "the repair never comes");
        const uint16_t base = static_cast<uint16_t>(12 + round * 7);
        const uint32_t ts = 12000u + static_cast<uint32_t>(round) * 20000u;
        const size_t before = out.unitCount();
        deliver(RtpBytes(base, ts, kVideoSsrc, false, fuStart, 102));
        deliver(RtpBytes(base + 2, ts, kVideoSsrc, true, fuEnd, 102));  // base + 1 is lost and asked for
        deliver(RtpBytes(base + 3, ts + 3000, kVideoSsrc, false, {0x67, 0x42, 0xC0, 0x1E}, 102));
        deliver(RtpBytes(base + 4, ts + 3000, kVideoSsrc, false, idrStart, 102));
        deliver(RtpBytes(base + 5, ts + 3000, kVideoSsrc, true, idrEnd, 102));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(out.unitCount(), before) << "the key picture went on before the picture before it";
        clock.AdvanceTimeMilliseconds(2 * receiver->rtt() + RemoteVideoRtpRtcp::kRepairSlackMs - 1);
        deliver(RtpBytes(base + 6, ts + 6000, kVideoSsrc, true, {0x41, 0x9A, 9}, 102));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(out.unitCount(), before) << "released before a repair could come";
        if (round == 0) {
            deliver(RtpBytes(base + 1, ts, kVideoSsrc, false, fuMiddle, 102));
            ASSERT_TRUE(waitFor([&] { return out.unitCount() == before + 4; })) << out.unitCount();
            std::lock_guard<std::mutex> l(out.m);
            EXPECT_EQ(out.timestamps[before], static_cast<int64_t>(ts / 90));
            EXPECT_EQ(out.timestamps[before + 3], static_cast<int64_t>((ts + 6000) / 90));
        } else {
            clock.AdvanceTimeMilliseconds(2);
            deliver(RtpBytes(base + 7, ts + 9000, kVideoSsrc, true, {0x41, 0x9A, 10}, 102));
            // The key picture and the two after it; the unfinished one is gone.
            ASSERT_TRUE(waitFor([&] { return out.unitCount() == before + 4; })) << out.unitCount();
            std::lock_guard<std::mutex> l(out.m);
            EXPECT_EQ(out.timestamps[before], static_cast<int64_t>((ts + 3000) / 90));
        }
        clock.AdvanceTimeMilliseconds(100);
    }
    receiver.reset();
    track.reset();
}

// Parameter sets a sender repeats before every slice go before the
// picture's first slice; identical repeats are left out, units stay apart.
TEST_F(VideoReceive, ParameterSetsBetweenSlicesGoBeforeTheFirstSlice) {
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1E}, pps = {0x68, 0xCE, 0x3C, 0x80}, pps2 = {0x68, 0xCE, 0x38, 0x80};
    const Bytes slice1 = {0x65, 0x88, 0x84, 1}, slice2 = {0x65, 0x88, 0x84, 2}, slice3 = {0x65, 0x88, 0x84, 3};
    const std::vector<Bytes> wire = {sps, pps, slice1, sps, pps, slice2, sps, pps2, slice3};
    uint16_t seq = 500;
    for (size_t i = 0; i < wire.size(); ++i)
        Deliver(RtpBytes(seq++, 9000, kVideoSsrc, i + 1 == wire.size(), wire[i], 102));
    ASSERT_TRUE(waitFor([&] { return out_.unitCount() == 6; })) << out_.unitCount();
    std::lock_guard<std::mutex> l(out_.m);
    const std::vector<Bytes> expected = {AnnexB({sps}),    AnnexB({pps}),    AnnexB({pps2}),
                                         AnnexB({slice1}), AnnexB({slice2}), AnnexB({slice3})};
    EXPECT_EQ(out_.units, expected);
}

// A padding-only packet on the RTX SSRC (a bandwidth probe) is padding: no
// OSN is read from it, nothing is unwrapped, nothing warned about.
TEST_F(VideoReceive, RtxPaddingProbeIsPadding) {
    LogCapture logs;
    const Bytes probe = RtpBytes(900, 9000, kRtxSsrc, false, {}, 97, 200);
    webrtc::RTPHeader h = ParseHeader(probe);
    ASSERT_EQ(h.paddingLength, 200u);
    EXPECT_TRUE(yrtc::IsRtxPadding(probe.size(), h));
    uint8_t out[1500];
    size_t length = 0;
    EXPECT_FALSE(yrtc::UnwrapRtxPacket(probe.data(), probe.size(), h, kVideoSsrc, out, sizeof(out), &length, nullptr));
    // With an OSN before its padding it is a retransmission of a padding packet.
    const Bytes withOsn = RtpBytes(901, 9000, kRtxSsrc, false, {0x00, 0x2A}, 97, 200);
    webrtc::RTPHeader h2 = ParseHeader(withOsn);
    EXPECT_FALSE(yrtc::IsRtxPadding(withOsn.size(), h2));
    Deliver(RtpBytes(41, 9000, kVideoSsrc, true, {0x65, 0x88, 1}, 102));
    Deliver(probe);
    Deliver(withOsn);
    EXPECT_FALSE(logs.has("Parse rtp header failed"));
    EXPECT_FALSE(logs.has("drop short rtx packet"));
    EXPECT_TRUE(logs.has("origin_seq=42"));
}

}  // namespace

// A sender that starts its numbering over, ahead or behind the old numbers:
// the pictures of the new numbering go on from its first key picture.
TEST(VideoRestart, PicturesGoOnAfterTheNumberingStartsOverEitherWay) {
    struct Case {
        const char* name;
        uint16_t before, after;
    };
    const std::vector<Case> cases = {
        {"30000 ahead", 40000, 4007},
        {"10000 behind", 40000, 30000},
        {"behind across zero", 2000, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoOut out;
        out.attach();
        RtcpCapture rtcp;
        auto track = std::make_unique<RemoteVideoTrack>("u7", 0);
        auto receiver = std::make_unique<RemoteVideoRtpRtcp>(track.get(), kVideoSsrc, kRtxSsrc, &rtcp, true);
        uint32_t ts = 9000;
        auto numbering = [&](uint16_t seq) {
            auto deliver = [&](const Bytes& d) {
                webrtc::RTPHeader h = ParseHeader(d);
                receiver->onRtpPacket(d.data(), d.size(), h, false);
            };
            deliver(RtpBytes(seq++, ts, kVideoSsrc, true, {0x67, 0x42, 0xC0, 0x1E}, 102));
            deliver(RtpBytes(seq++, ts, kVideoSsrc, true, {0x65, 0x88, 1}, 102));
            for (int i = 0; i < 5; ++i) {
                ts += 3000;
                deliver(RtpBytes(seq++, ts, kVideoSsrc, true, {0x41, 0x9A, 1}, 102));
            }
            ts += 3000;
        };
        numbering(c.before);
        ASSERT_TRUE(waitFor([&] { return out.unitCount() == 7; })) << out.unitCount();
        numbering(c.after);
        EXPECT_TRUE(waitFor([&] { return out.unitCount() == 14; })) << out.unitCount();
        receiver.reset();
        track.reset();
    }
}

// An openh264 stream with long-term references, packetized by ffmpeg's RTP
// muxer, replayed into the jitter buffer with a tenth of the ordinary delta
// frames dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "modules/rtp_rtcp/source/rtp_format.h"
#include "system_wrappers/include/clock.h"
#include "videojitter/h264_bitstream_parser.h"
#include "videojitter/jitter_buffer.h"
#include "videojitter/tests/openh264_ltr_stream.h"
#include "ytesting/net.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

struct RtpDatagram {
  std::vector<uint8_t> bytes;
};

// Sends |path| through ffmpeg's RTP muxer to a socket of ours.
std::vector<RtpDatagram> PacketizeWithFfmpeg(const std::string& path) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_GE(fd, 0);
  // Nothing is read until ffmpeg has exited, so the whole stream has to fit into the socket's
  // receive buffer.
  int rcvbuf = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname then reads it back for the URL.
  addr.sin_port = 0;
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Packets of at most 1000 bytes split the larger frames and fit easily into the 2048-byte read
  // buffer.
  const std::string url = "rtp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "?pkt_size=1000";
  const ytesting::ToolResult r = ytesting::runTool(
      "ffmpeg", {"-hide_banner", "-y", "-r", "20", "-f", "h264", "-i", path, "-c", "copy", "-f", "rtp", url});
  EXPECT_EQ(0, r.status) << r.output;
  std::vector<RtpDatagram> out;
  timeval tv{0, 300000};
  // Once the queue is drained, recv gives up after 300 ms, and that ends the loop.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  uint8_t buf[2048];
  while (true) {
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0)
      break;
    out.push_back({std::vector<uint8_t>(buf, buf + n)});
  }
  close(fd);
  return out;
}

struct Decoder {
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
  }
  // True when the access unit decodes into a picture.
  bool Decode(const uint8_t* data, size_t size) {
    // The packet only borrows the bytes, so they must stay valid during the call; the cast is
    // needed because the field isn't const.
    packet->data = const_cast<uint8_t*>(data);
    packet->size = static_cast<int>(size);
    if (avcodec_send_packet(ctx, packet) < 0)
      return false;
    // A picture is expected for each access unit right away, so a decoder that asks for more input
    // counts as a failure, as does a picture with error flags.
    return avcodec_receive_frame(ctx, frame) == 0 && frame->decode_error_flags == 0;
  }
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
};

TEST(JitterBufferReplayTest, LongTermFramesRecoverAfterLoss) {
  ytesting::TempDir dir("videojitter");
  const auto units = h264test::OpenH264LtrStream(120);
  std::vector<uint8_t> stream;
  for (const auto& au : units)
    stream.insert(stream.end(), au.begin(), au.end());
  const std::string path = dir.file("ltr.h264");
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  }
  const std::vector<RtpDatagram> datagrams = PacketizeWithFfmpeg(path);
  // More packets than frames shows that some frames were really split.
  ASSERT_GT(datagrams.size(), units.size());

  // Group the packets by timestamp and tell the frames apart with a parser
  // of our own (the one under test is inside the jitter buffer).
  std::unique_ptr<webrtc::RtpDepacketizer> depacketizer(webrtc::RtpDepacketizer::Create(webrtc::kRtpVideoH264));
  struct Parsed {
    webrtc::RTPHeader header;
    webrtc::RtpDepacketizer::ParsedPayload payload;
    // Holds its own copy of the payload, as the parsed pointer may refer to memory that doesn't
    // last.
    std::vector<uint8_t> data;
  };
  std::vector<Parsed> packets;
  std::map<uint32_t, std::vector<uint8_t>> frame_bytes;
  for (const RtpDatagram& d : datagrams) {
    const std::vector<uint8_t>& b = d.bytes;
    // 12 bytes is the fixed part of an RTP header.
    ASSERT_GE(b.size(), 12u);
    Parsed p;
    p.header.markerBit = (b[1] & 0x80) != 0;
    p.header.payloadType = b[1] & 0x7F;
    p.header.sequenceNumber = static_cast<uint16_t>((b[2] << 8) | b[3]);
    p.header.timestamp = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
    // The low four bits count the CSRC entries, 4 bytes each: 0x80 gives a header of 12 bytes,
    // 0x82 one of 20.
    const size_t header_size = 12 + 4 * (b[0] & 0x0F);
    ASSERT_TRUE(depacketizer->Parse(&p.payload, b.data() + header_size, b.size() - header_size));
    p.data.assign(p.payload.payload, p.payload.payload + p.payload.payload_length);
    // Cleared so that no one uses the old pointer; data is what counts from here on.
    p.payload.payload = nullptr;
    packets.push_back(std::move(p));
  }
  // The frames, in order, with their type as the stream says.
  std::map<uint32_t, bool> is_key, is_long_term;
  {
    webrtc::H264BitstreamParser parser;
    uint32_t ts = packets.front().header.timestamp;
    std::vector<uint8_t> au;
    // Classifies the collected frame under the current ts, so it has to run before ts moves on. It
    // also empties au for the next frame.
    auto finish = [&]() {
      bool lt;
      int pps;
      parser.ParseBitstreamLongTerm(au.data(), au.size(), &lt, &pps);
      is_long_term[ts] = lt;
      au.clear();
    };
    for (const Parsed& p : packets) {
      if (p.header.timestamp != ts) {
        finish();
        ts = p.header.timestamp;
      }
      // One key packet is enough to make the whole frame a key frame.
      is_key[ts] = is_key[ts] || p.payload.frame_type == webrtc::kVideoFrameKey;
      const webrtc::H264PacketizationTypes type = p.payload.video.codecHeader.H264.packetization_type;
      if (type == webrtc::kH264StapA) {
        // Starts behind the one-byte STAP-A header. With a size of 10 at position 1, the unit
        // covers 3 to 12 and the next size is at 13. Each unit gets a start code, because the
        // parser expects Annex B.
        for (size_t pos = 1; pos + 2 <= p.data.size();) {
          const size_t size = (size_t{p.data[pos]} << 8) | p.data[pos + 1];
          pos += 2;
          au.insert(au.end(), {0, 0, 0, 1});
          au.insert(au.end(), p.data.begin() + pos, p.data.begin() + std::min(pos + size, p.data.size()));
          pos += size;
        }
        continue;
      }
      // Later fragments continue the same NAL unit, so a start code there would cut it in two.
      if (type != webrtc::kH264FuA || p.payload.video.isFirstPacket)
        au.insert(au.end(), {0, 0, 0, 1});
      au.insert(au.end(), p.data.begin(), p.data.end());
    }
    // No change of timestamp follows the last frame, so it is finished by hand.
    finish();
  }
  int long_term_frames = 0;
  for (const auto& e : is_long_term)
    long_term_frames += e.second;
  // Without enough long-term frames in the stream the checks below would prove little.
  ASSERT_GE(long_term_frames, 5);

  std::mt19937 rng(11);
  std::map<uint32_t, bool> dropped;
  // Key and long-term frames are kept. The random draw comes last, so only ordinary delta frames
  // use up numbers, and the fixed seed drops the same ones for a given stream.
  for (const auto& e : is_key)
    dropped[e.first] = !e.second && !is_long_term[e.first] && rng() % 10 == 0;

  webrtc::SimulatedClock clock(10000);
  webrtc::VCMJitterBuffer jb(&clock, std::unique_ptr<webrtc::EventWrapper>(webrtc::EventWrapper::Create()));
  jb.Start();
  Decoder decoder;
  int64_t last_ts = -1;
  int out_frames = 0, out_long_term = 0, recoveries = 0, decode_failures = 0;
  int key_pps = -1;
  bool loss_pending = false;
  uint32_t prev_ts = packets.front().header.timestamp;
  for (const Parsed& p : packets) {
    // A new timestamp means that the previous frame is over: time moves on by one frame interval,
    // and if that frame was dropped, a loss is now pending.
    if (p.header.timestamp != prev_ts) {
      clock.AdvanceTimeMilliseconds(50);
      if (dropped[prev_ts])
        loss_pending = true;
      prev_ts = p.header.timestamp;
    }
    // Frames are dropped whole, so the buffer sees gaps between frames and never a partial one.
    if (dropped[p.header.timestamp])
      continue;
    webrtc::VCMPacket packet(p.data.data(), p.data.size(), p.header, p.payload.video, p.payload.frame_type);
    bool retransmitted = false;
    const webrtc::VCMFrameBufferEnum result = jb.InsertPacket(packet, &retransmitted);
    ASSERT_NE(webrtc::kFlushIndicator, result) << "at " << p.header.timestamp;
    // Drained after each packet, as one insert can make several waiting frames decodable.
    while (webrtc::VCMFrameBuffer* next = jb.NextCompleteFrame(0)) {
      webrtc::VCMFrameBuffer* frame = jb.ExtractFrame(next->TimeStamp());
      ASSERT_NE(nullptr, frame);
      // Output must be strictly increasing; the wider type lets -1 come before the first
      // timestamp.
      EXPECT_GT(static_cast<int64_t>(frame->TimeStamp()), last_ts);
      last_ts = frame->TimeStamp();
      EXPECT_FALSE(dropped[frame->TimeStamp()]);
      // The buffer's own classification must match the one made from the stream above, in both
      // directions.
      EXPECT_EQ(is_long_term[frame->TimeStamp()], frame->_frameType == webrtc::kFrameLongTerm);
      if (frame->_frameType == webrtc::kFrameKey)
        key_pps = frame->pps_id;
      if (frame->_frameType == webrtc::kFrameLongTerm) {
        ++out_long_term;
        // A long-term frame may skip a gap only if it uses the PPS of the latest key frame.
        EXPECT_EQ(key_pps, frame->pps_id);
        // Counts only the first long-term frame after a loss; the ones that follow without a new
        // loss are ordinary output.
        if (loss_pending)
          ++recoveries;
        loss_pending = false;
      }
      // Frames that depend on a lost picture must be held back, so whatever comes out has to
      // decode without errors.
      if (!decoder.Decode(frame->Buffer(), frame->Length()))
        ++decode_failures;
      ++out_frames;
      jb.ReleaseFrame(frame);
    }
  }
  // No long-term frame may get stuck behind a gap, even when frames before it were dropped.
  EXPECT_EQ(long_term_frames, out_long_term);
  EXPECT_GE(recoveries, 1);
  // Delta frames after a loss are held back until the next recovery, so some output is missing,
  // but more than half must get through.
  EXPECT_GT(out_frames, static_cast<int>(units.size()) / 2);
  EXPECT_EQ(0, decode_failures);
}

}  // namespace

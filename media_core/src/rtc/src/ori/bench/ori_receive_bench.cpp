// RTP packets per second through the first-generation video receive chain
// (RTX unwrapping, H.264 depacketizer, packet buffer, frame reference finder,
// frame hand-over) for a 1280x720 H.264 stream, beside GStreamer's
// rtph264depay (appsrc ! rtph264depay ! appsink) on the same packets.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "ori/RemoteVideoRtpRtcpOri.h"
#include "rtc_base/logging.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kRtxSsrc = 0x52545821;

struct Stream {
    std::vector<Bytes> packets;  // as sent
    std::vector<Bytes> received;  // every 20th as RTX
    size_t frames = 0;
};

// ffmpeg makes 10 s of 1280x720 at 20 fps, GStreamer packetizes it.
const Stream& TestStream() {
    static Stream s = [] {
        Stream st;
        ytesting::TempDir dir("ori_receive_bench");
        const std::string mp4 = dir.file("clip.mp4");
        const std::string rtp = dir.file("clip.rtpstream");
        std::string out;
        if (ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=20,noise=alls=10:allf=t", "-t", "10",
                                 "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "2500k", "-x264-params",
                                 "keyint=40:repeat-headers=1", "-pix_fmt", "yuv420p", "-bsf:v",
                                 "filter_units=remove_types=6", mp4},
                                &out) != 0)
            throw std::runtime_error("ffmpeg failed: " + out);
        const auto r = ytesting::runGstLaunch({"-q", "filesrc", "location=" + mp4, "!", "qtdemux", "!", "h264parse",
                                               "!", "rtph264pay", "pt=107", "mtu=1200", "config-interval=-1", "!",
                                               "rtpstreampay", "!", "filesink", "location=" + rtp});
        if (r.status != 0)
            throw std::runtime_error("gst-launch failed: " + r.output);
        std::ifstream f(rtp, std::ios::binary);
        const Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (size_t pos = 0; pos + 2 <= all.size();) {
            const size_t n = (size_t(all[pos]) << 8) | all[pos + 1];
            if (pos + 2 + n > all.size())
                break;
            st.packets.emplace_back(all.begin() + pos + 2, all.begin() + pos + 2 + n);
            pos += 2 + n;
        }
        uint16_t rtx_seq = 0;
        for (size_t i = 0; i < st.packets.size(); ++i) {
            const Bytes& p = st.packets[i];
            if (i % 20 != 10) {
                st.received.push_back(p);
                continue;
            }
            Bytes rtx(p.begin(), p.begin() + 12);
            rtx[2] = static_cast<uint8_t>(rtx_seq >> 8);
            rtx[3] = static_cast<uint8_t>(rtx_seq++);
            rtx[8] = kRtxSsrc >> 24;
            rtx[9] = (kRtxSsrc >> 16) & 0xFF;
            rtx[10] = (kRtxSsrc >> 8) & 0xFF;
            rtx[11] = kRtxSsrc & 0xFF;
            rtx.push_back(p[2]);
            rtx.push_back(p[3]);
            rtx.insert(rtx.end(), p.begin() + 12, p.end());
            st.received.push_back(std::move(rtx));
        }
        return st;
    }();
    return s;
}

class CountingTrack : public yrtc::RemoteVideoTrackSinkOri {
public:
    void addFrame(uint8_t* data, int size, uint32_t) override {
        bytes += size;
        ++frames;
        delete[] data;
    }
    size_t frames = 0;
    size_t bytes = 0;
};

class NullTransport : public yrtc::RtpRtcpEventOri {
public:
    void sendRtcp(const uint8_t*, size_t) override {}
};

void BM_OriReceiveChain(benchmark::State& state) {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    const Stream& s = TestStream();
    std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create());
    const uint32_t ssrc = (uint32_t(s.packets[0][8]) << 24) | (s.packets[0][9] << 16) | (s.packets[0][10] << 8) |
                          s.packets[0][11];
    size_t frames = 0;
    for (auto _ : state) {
        CountingTrack track;
        NullTransport transport;
        yrtc::RemoteVideoRtpRtcpOri receiver(&track, ssrc, kRtxSsrc, &transport, true);
        for (const Bytes& p : s.received) {
            webrtc::RTPHeader h;
            parser->Parse(p.data(), p.size(), &h);
            receiver.onRtpPacket(p.data(), p.size(), h, false);
        }
        frames = track.frames;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.received.size()));
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_OriReceiveChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GstRtpH264Depay(benchmark::State& state) {
    const Stream& s = TestStream();
    gst_init(nullptr, nullptr);
    size_t frames = 0;
    for (auto _ : state) {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(
            "appsrc name=src format=time is-live=false "
            "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=107 ! "
            "rtph264depay ! appsink name=sink sync=false emit-signals=false",
            &error);
        if (!pipeline) {
            state.SkipWithError(error ? error->message : "gst_parse_launch failed");
            return;
        }
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        gst_app_src_set_max_bytes(GST_APP_SRC(src), 0);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        for (const Bytes& p : s.packets) {
            GstBuffer* b = gst_buffer_new_allocate(nullptr, p.size(), nullptr);
            gst_buffer_fill(b, 0, p.data(), p.size());
            gst_app_src_push_buffer(GST_APP_SRC(src), b);
        }
        gst_app_src_end_of_stream(GST_APP_SRC(src));
        size_t n = 0;
        while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
            ++n;
            gst_sample_unref(sample);
        }
        frames = n;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.packets.size()));
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_GstRtpH264Depay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();

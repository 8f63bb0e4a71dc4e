// The two-process RTC room under impairments of the audience's downlink, one
// row each (about 20 s of room): pictures sent and drawn by picture number,
// freezes over 200 ms and the longest gap, glass to glass p50/p95 (render
// minus capture on one clock) with the engines' stage medians, NACKs and
// retransmissions, key pictures requested, and from the capture of the
// audience's downlink (after the impairment): the video NACKs, the RTX
// packets that reached the audience, the NACKed video numbers that never did
// (neither first nor retransmitted), and the share of the host's audio
// packets that never reached it (the first-generation audio path has no loss
// concealment: such a packet is a skipped frame). Each row is one iteration;
// the figures are its counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "rtc_room_run.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

struct Row {
    double loss;
    int jitterMeanMs;
    int jitterSpreadMs;
    bool smallestWindow;
};

// The last remote figures the audience printed: RTT and the engine's audio
// break count (check periods of its last report with too little audio played).
struct RemoteStats {
    double rttMs = 0, audioBreaks = 0;
};
RemoteStats lastRemoteStats(const std::string& out) {
    RemoteStats r;
    const std::regex re("^\\S+ -?\\d+ -?\\d+ -?\\d+ -?\\d+ (-?\\d+) (-?\\d+)$");
    for (const std::string& line : rtcroom::linesStartingWith(out, "stats remote ")) {
        std::smatch m;
        if (!std::regex_match(line, m, re)) continue;
        r.rttMs = std::stod(m[1]);
        r.audioBreaks = std::stod(m[2]) / 1000.0;
    }
    return r;
}

// "name p50/p95" pairs of a stage line: each stage's median, ms.
std::map<std::string, double> stageMedians(const std::string& stages) {
    std::map<std::string, double> out;
    const std::regex re("([a-z]+) ([0-9.]+)/[0-9.]+");
    for (std::sregex_iterator it(stages.begin(), stages.end(), re), end; it != end; ++it)
        out[(*it)[1]] = std::stod((*it)[2]);
    return out;
}

std::string hexSsrc(uint32_t ssrc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", ssrc);
    return text;
}

// What the capture of the audience's downlink shows.
struct Delivery {
    long long videoNacks = 0, videoNackedDistinct = 0, rtxDelivered = 0, neverDelivered = 0;
    double audioMissingPct = 0;
};
Delivery readDownlink(const std::string& pcap, const rtcroom::Outcome& room) {
    Delivery d;
    const std::vector<std::string> decode = {"--enable-heuristic", "rtp_udp", "--enable-heuristic", "rtcp_udp"};
    const std::string video = hexSsrc(room.hostVideoSsrc), rtx = hexSsrc(room.hostVideoRtxSsrc),
                      audio = hexSsrc(room.hostAudioSsrc);
    std::set<uint16_t> nacked;
    for (const auto& row : ytesting::tsharkFields(pcap, "rtcp.pt == 205 && rtcp.rtpfb.fmt == 1",
                                                  {"rtcp.mediassrc", "rtcp.rtpfb.nack_pid"}, decode)) {
        if (row.size() != 2 || row[0] != video) continue;
        std::istringstream pids(row[1]);
        std::string pid;
        while (std::getline(pids, pid, ',')) {
            ++d.videoNacks;
            nacked.insert(static_cast<uint16_t>(std::stoul(pid)));
        }
    }
    d.videoNackedDistinct = static_cast<long long>(nacked.size());
    std::set<uint16_t> videoArrived, audioArrived;
    for (const auto& row : ytesting::tsharkFields(pcap, "rtp.ssrc == " + video + " || rtp.ssrc == " + audio,
                                                  {"rtp.ssrc", "rtp.seq"}, decode)) {
        if (row.size() != 2) continue;
        (row[0] == video ? videoArrived : audioArrived).insert(static_cast<uint16_t>(std::stoul(row[1])));
    }
    // An RTX payload opens with the original sequence number.
    for (const auto& row : ytesting::tsharkFields(pcap, "rtp.ssrc == " + rtx, {"rtp.payload"}, decode)) {
        if (row.size() != 1 || row[0].size() < 4) continue;
        ++d.rtxDelivered;
        videoArrived.insert(static_cast<uint16_t>(std::stoul(row[0].substr(0, 4), nullptr, 16)));
    }
    for (uint16_t seq : nacked)
        if (!videoArrived.count(seq)) ++d.neverDelivered;
    // The audio numbers of the run that arrived: between the first and the
    // last, or across the 16-bit wrap when the widest gap lies inside the
    // sorted numbers.
    if (!audioArrived.empty()) {
        uint16_t start = *audioArrived.begin(), end = *audioArrived.rbegin();
        uint16_t prev = start, widest = 0, gapStart = start, gapEnd = start;
        for (uint16_t seq : audioArrived) {
            if (static_cast<uint16_t>(seq - prev) > widest) {
                widest = static_cast<uint16_t>(seq - prev);
                gapStart = prev;
                gapEnd = seq;
            }
            prev = seq;
        }
        if (widest > static_cast<uint16_t>(start - end)) {
            start = gapEnd;
            end = gapStart;
        }
        const double expected = static_cast<double>(static_cast<uint16_t>(end - start)) + 1;
        d.audioMissingPct = 100.0 * (expected - static_cast<double>(audioArrived.size())) / expected;
    }
    return d;
}

void runRow(benchmark::State& state, Row row) {
    for (auto _ : state) {
        ytesting::TempDir captures("rtc_room_bench");
        rtcroom::Settings s;
        s.messages = 40;  // 20 s
        s.downlinkCapture = captures.file("downlink.pcap");
        if (row.loss > 0 || row.jitterMeanMs > 0) {
            s.impaired = true;
            s.downlink.lossRate = row.loss;
            s.downlink.delayMs = row.jitterMeanMs;
            s.downlink.jitterMs = row.jitterSpreadMs;
            s.downlink.seed = 78;
        }
        if (row.smallestWindow) {
            s.minBufferMs = 1;
            s.maxBufferMs = 2;
        }
        const rtcroom::Outcome room = rtcroom::run(s);
        if (!room.failure.empty()) {
            state.SkipWithError(room.failure.c_str());
            return;
        }
        const rtcroom::Window w = rtcroom::lastWindow(room.audienceOut, "42");
        const long long sent = w.found ? w.last - w.first + 1 : 0;
        state.counters["pictures_sent"] = static_cast<double>(sent);
        state.counters["pictures_drawn"] = static_cast<double>(w.pictures);
        state.counters["drawn_pct"] = sent > 0 ? 100.0 * static_cast<double>(w.pictures) / sent : 0;
        state.counters["unreadable"] = static_cast<double>(w.unreadable);
        state.counters["freezes_200ms"] = static_cast<double>(w.freezes);
        state.counters["longest_gap_ms"] = static_cast<double>(w.longestGapMs);
        state.counters["g2g_p50_ms"] = room.g2gP50;
        state.counters["g2g_p95_ms"] = room.g2gP95;
        // Where the glass-to-glass time goes (stage medians, ms): the host's
        // encode queue, encoder and packetizing/sending; the network (half
        // the audience's RTT); the assembled picture's wait for its turn (it
        // follows the audio being heard), the decoder and the drawing; the
        // rest (camera to encode queue, packet assembly) is what remains of
        // the glass-to-glass median.
        const std::map<std::string, double> send = stageMedians(room.hostSendStages);
        const std::map<std::string, double> receive = stageMedians(room.audienceReceiveStages);
        const RemoteStats remote = lastRemoteStats(room.audienceOut);
        auto stage = [](const std::map<std::string, double>& m, const char* name) {
            auto it = m.find(name);
            return it == m.end() ? 0.0 : it->second;
        };
        const double parts[] = {stage(send, "queue"), stage(send, "encode"), stage(send, "send"), remote.rttMs / 2,
                                stage(receive, "wait"), stage(receive, "decode"), stage(receive, "draw")};
        const char* names[] = {"s1_send_queue_ms", "s2_encode_ms", "s3_packetize_send_ms", "s4_network_ms",
                               "s5_playout_wait_ms", "s6_decode_ms", "s7_draw_ms"};
        double sum = 0;
        for (size_t i = 0; i < sizeof(parts) / sizeof(parts[0]); ++i) {
            state.counters[names[i]] = parts[i];
            sum += parts[i];
        }
        state.counters["s8_rest_ms"] = room.g2gP50 - sum;
        state.counters["nacks_all"] = static_cast<double>(room.nacked.size());
        state.counters["rtx_sent"] = room.downlink.rtxSent + room.publisherRtx;
        state.counters["key_requests"] = room.keyRequests;
        const Delivery d = readDownlink(s.downlinkCapture, room);
        state.counters["video_nacks"] = static_cast<double>(d.videoNacks);
        state.counters["video_nacked_distinct"] = static_cast<double>(d.videoNackedDistinct);
        state.counters["rtx_delivered"] = static_cast<double>(d.rtxDelivered);
        state.counters["never_delivered"] = static_cast<double>(d.neverDelivered);
        state.counters["audio_missing_pct"] = d.audioMissingPct;
        state.counters["audio_breaks_last_report"] = remote.audioBreaks;
    }
}

}  // namespace

BENCHMARK_CAPTURE(runRow, loss_0, Row{0.0, 0, 0, false})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(runRow, loss_5, Row{0.05, 0, 0, false})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(runRow, loss_10, Row{0.10, 0, 0, false})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(runRow, jitter_100_30, Row{0.0, 100, 30, false})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(runRow, loss_5_jitter_100_30, Row{0.05, 100, 30, false})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(runRow, loss_0_smallest_audio_window, Row{0.0, 0, 0, true})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    // engine_peer lies beside this program.
    if (!std::getenv("YALO_BIN_DIR")) {
        char self[PATH_MAX] = {0};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
        dir.resize(dir.rfind('/'));
        setenv("YALO_BIN_DIR", dir.c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

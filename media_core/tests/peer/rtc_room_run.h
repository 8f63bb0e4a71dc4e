// One run of the two-process RTC room (engine_peer rtc-host and rtc-audience)
// over the service doubles and four RTC test media servers: the host's stream
// is published to one server and pulled from a relay (the audience's
// downlink, where the impairment goes), the audience's the other way. Used by
// the e2e test and by the measuring program.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ytesting/api_server_double.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace rtcroom {

struct Settings {
    bool impaired = false;
    ytesting::Impairment downlink;  // on the audience's downlink of the host's stream
    int messages = 20;              // side information: one each 500 ms
    int minBufferMs = 0;            // the audio buffer window ("min_buf", "max_buf"); 0: the stack's
    int maxBufferMs = 0;
    // The cameras: the host's and the audience's (size@fps).
    std::string hostCamera = "640x480@10";
    std::string audienceCamera = "320x240@10";
    // When set: the audience's downlink server records both directions of
    // its traffic with the audience here (after the impairment on the way out).
    std::string downlinkCapture;
    // GStreamer's rtpbin (testing/scripts/gst_rtpbin.py receive, with NACK,
    // RTX and decoding) takes the host's published video from its server
    // for about 10 s beside the audience.
    bool rtpbinReceiver = false;
    // The host publishes with publishKamo and the audience subscribes it with
    // subscribeKamo (no stage: the Kamo publish takes the host's RTC adapter).
    bool kamo = false;
};

struct Outcome {
    std::string failure;  // empty when both processes ran to their end
    int hostExit = -1, audienceExit = -1;
    std::string hostOut, audienceOut;
    std::string hostDescribe, audienceDescribe;
    ytesting::RtcMediaServer::Stats downlink;  // the relay the audience pulls the host from
    uint16_t downlinkPort = 0;                 // that relay's port
    uint32_t hostAudioSsrc = 0, hostVideoSsrc = 0, hostVideoRtxSsrc = 0;
    std::vector<uint16_t> nacked;              // what the audience asked that relay for
    int publisherRtx = 0;                      // RTX datagrams the host sent (answers to NACKs)
    int keyRequests = 0;                       // PLI and FIR the audience sent for the host's stream
    ytesting::RtcMediaServer::Stats published;  // the host's own server
    std::vector<std::string> storedMessages;     // the room's message store, by id, as hex
    std::string rtpbinOutput;                  // the rtpbin receiver's counts (rtpbinReceiver)
    // Glass to glass of the host's pictures at the audience (render minus
    // capture, one clock), ms; -1 without figures.
    double g2gP50 = -1, g2gP95 = -1;
    // The engines' last video stage times of the host's stream, as logged
    // after "ms p50/p95: ": the host's send side (queue, encode, send) and
    // the audience's receive side (wait for its turn, decode, draw).
    std::string hostSendStages, audienceReceiveStages;
};

// The text after "ms p50/p95: " of the last line of `logPath` that holds
// both `what` and `stream`.
inline std::string lastStageLine(const std::string& logPath, const std::string& what, const std::string& stream) {
    std::ifstream in(logPath);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find(what) != std::string::npos && line.find(stream) != std::string::npos) last = line;
    const size_t at = last.find("ms p50/p95: ");
    return at == std::string::npos ? std::string() : last.substr(at + 12);
}

// Percentile p (0..1) of `values` (sorted here).
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

// Render minus capture, in ms, of every number both files name.
inline std::vector<double> glassToGlass(const std::string& capturePath, const std::string& renderPath) {
    std::map<long long, long long> captured;
    std::ifstream c(capturePath);
    long long n, us;
    while (c >> n >> us) captured[n] = us;
    std::vector<double> out;
    std::ifstream r(renderPath);
    while (r >> n >> us) {
        auto it = captured.find(n);
        if (it != captured.end()) out.push_back(static_cast<double>(us - it->second) / 1000.0);
    }
    return out;
}

inline std::string binDir() {
    const char* dir = std::getenv("YALO_BIN_DIR");
    return dir ? dir : ".";
}

inline std::vector<std::string> linesStartingWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

inline bool endsWithUid(const std::string& id, const std::string& uid) {
    return id.size() >= uid.size() && id.compare(id.size() - uid.size(), uid.size(), uid) == 0;
}

// The peer's message n as hex (the peer program's own rule).
inline std::string messageHex(int n) {
    std::string text = "msg-" + std::to_string(n);
    std::vector<unsigned char> m(text.begin(), text.end());
    if (n % 5 == 0) m.insert(m.begin() + 2, {0, 0, 1, static_cast<unsigned char>(n), 0, 0, 0, 1});
    std::string hex;
    char byte[3];
    for (unsigned char c : m) {
        std::snprintf(byte, sizeof(byte), "%02x", c);
        hex += byte;
    }
    return hex;
}

inline Outcome run(const Settings& settings) {
    static const char kSspKey[] = "TestSspKey-0042!";
    Outcome out;
    ytesting::TempDir dir;
    // YALO_KEEP_PEER_LOGS=<folder>: both engines' logs, time files and printed lines are copied there.
    struct KeepLogs {
        ytesting::TempDir& dir;
        const Outcome& out;
        ~KeepLogs() {
            const char* to = std::getenv("YALO_KEEP_PEER_LOGS");
            if (!to) return;
            std::ofstream(std::string(to) + "/host_output.txt") << out.hostOut;
            std::ofstream(std::string(to) + "/audience_output.txt") << out.audienceOut;
            for (const char* who : {"host", "audience"}) {
                for (const char* file : {"engine.log", "camera_times.txt", "render_times.txt"}) {
                    std::ifstream in(dir.subdir(std::string(who) + "/work") + "/" + file);
                    if (in) std::ofstream(std::string(to) + "/" + who + "_" + file) << in.rdbuf();
                }
            }
        }
    } keep{dir, out};
    ytesting::ServiceDouble::Options plain;
    plain.https = false;
    ytesting::ServiceDouble service(plain);
    ytesting::StreamingServiceDouble store(service);
    ytesting::ApiServerDouble api(service);
    ytesting::RtcSignallingDouble signalling(service);
    api.setSspConfig("{\"sspCoName\":\"yrtc\",\"sspAppId\":\"1234567\",\"sspToken\":\"c3Nz\"}", kSspKey);
    service.start();

    ytesting::RtcMediaServer hostServer, hostRelay, audienceServer, audienceRelay;
    hostServer.serveRoomStream(signalling, "42", hostRelay, ytesting::RtcMediaServer::RelayOptions{});
    audienceServer.serveRoomStream(signalling, "43", audienceRelay, ytesting::RtcMediaServer::RelayOptions{});
    if (settings.kamo) {
        // The Kamo service: the publish offer goes to the host's server, which
        // then relays to the audience's; the subscribe offer (the stream
        // name is the host's user id) to that relay, which answers with its
        // sending side.
        signalling.setMediaServer(hostServer.offer());
        const std::string answer = signalling.answerSdp();
        service.on("/kamo/yalortc/publish", [&hostServer, &hostRelay, answer](const ytesting::RecordedRequest& r) {
            const std::string offer = ytesting::RtcSignallingDouble::sdpOfAnswerJson(r.formValue("sdp"));
            if (!offer.empty() && hostServer.setClientFromAnswer(offer)) {
                hostServer.startChecks();
                hostServer.relayTo(hostRelay);
            }
            return ytesting::Reply::json("{\"errNo\":0,\"data\":{\"sdp\":{\"type\":\"answer\",\"sdp\":\"" +
                                         ytesting::RtcSignallingDouble::jsonEscape(answer) + "\"}}}");
        });
        service.on("/kamo/yalortc/subscribe", [&hostRelay](const ytesting::RecordedRequest& r) {
            const std::string offer = ytesting::RtcSignallingDouble::sdpOfAnswerJson(r.formValue("sdp"));
            if (r.formValue("streamName") != "42" || offer.empty() || !hostRelay.setClientFromAnswer(offer))
                return ytesting::Reply::json("{\"errNo\":1,\"errMsg\":\"no such stream\"}");
            hostRelay.startChecks();
            const std::string sdp = ytesting::RtcSignallingDouble::offerSdpOf(hostRelay.offer(), false);
            return ytesting::Reply::json("{\"errNo\":0,\"data\":{\"sdp\":{\"type\":\"answer\",\"sdp\":\"" +
                                         ytesting::RtcSignallingDouble::jsonEscape(sdp) + "\"}}}");
        });
    }
    if (settings.impaired) hostRelay.setImpairment(ytesting::RtcMediaServer::kToClient, settings.downlink);
    if (!settings.downlinkCapture.empty()) hostRelay.startCapture(settings.downlinkCapture);

    // A Kamo publish replaces the engine's room record with one of the
    // configured service addresses, and the Kamo subscriber signals to the
    // stack's service: all of them are the doubles.
    std::string kamoServices;
    for (const char* key : {"rtcServiceUrl", "msgHttpServer", "apiServer", "recordStartServer", "uploadLogServer",
                            "dotHttpServer", "backupApiServers"})
        kamoServices += std::string(key) + "=" + service.baseUrl() + "\n";
    // The engine's time requests stay on this host (nobody answers them).
    const std::string ntp = "ntpServers=127.0.0.1:" + std::to_string(ytesting::freeUdpPort()) + "\n";
    auto options = [&](const std::string& who) {
        const std::string data = dir.subdir(who + "/data");
        dir.subdir(who + "/data/YALOLiveStream");
        std::ofstream(data + "/YALOLiveStream/config.ini")
            << "[sdk]\nsspKey=" << kSspKey << "\n" << ntp
            << (settings.kamo ? kamoServices : std::string());
        if (settings.minBufferMs > 0) {
            dir.subdir(who + "/data/Yalomind/Learner");
            std::ofstream(data + "/Yalomind/Learner/config.ini")
                << "[sdk]\nmin_buf=" << settings.minBufferMs << "\nmax_buf=" << settings.maxBufferMs << "\n";
        }
        ytesting::ProcessOptions o;
        o.env = {"XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + dir.subdir(who + "/config"),
                 "YALO_SYNTHETIC_CAMERA_TIMES=" + dir.subdir(who + "/work") + "/camera_times.txt",
                 "YALO_SYNTHETIC_CAMERAS=Yalo Synthetic Camera|yalo-synthetic-camera-0|" +
                     (who == "host" ? settings.hostCamera : settings.audienceCamera)};
        return o;
    };
    const std::string hostWork = dir.subdir("host/work");
    const std::string audienceWork = dir.subdir("audience/work");
    ytesting::ChildProcess host, audience;
    std::future<ytesting::ToolResult> rtpbin;
    auto finish = [&](const std::string& failure) {
        if (rtpbin.valid()) {
            try {
                out.rtpbinOutput = rtpbin.get().output;
            } catch (const std::exception& e) {
                out.rtpbinOutput = std::string("rtpbin failed: ") + e.what();
            }
        }
        // The service's threads end before the doubles whose routes they
        // serve are destroyed.
        service.stop();
        if (!settings.downlinkCapture.empty()) hostRelay.stopCapture();
        out.downlinkPort = hostRelay.port();
        out.hostAudioSsrc = hostServer.clientSsrcs().audio;
        out.hostVideoSsrc = hostServer.clientSsrcs().video;
        out.hostVideoRtxSsrc = hostServer.clientSsrcs().videoRtx;
        out.failure = failure;
        if (!failure.empty()) {
            // Whatever runs still is ended by the process objects.
            out.hostDescribe = host.describe();
            out.audienceDescribe = audience.describe();
        }
        out.downlink = hostRelay.stats();
        out.published = hostServer.stats();
        for (const auto& kv : store.storedMessages()) {
            std::string hex;
            char byte[3];
            for (unsigned char c : kv.second) {
                std::snprintf(byte, sizeof(byte), "%02x", c);
                hex += byte;
            }
            out.storedMessages.push_back(hex);
        }
        out.nacked = hostRelay.nackedSequenceNumbers();
        out.keyRequests = out.downlink.keyFrameRequests;
        const ytesting::RtcMediaServer::Stats published = hostServer.stats();
        const auto rtx = published.datagramsBySsrc.find(hostServer.clientSsrcs().videoRtx);
        out.publisherRtx = rtx == published.datagramsBySsrc.end() ? 0 : rtx->second;
        const std::vector<double> g2g =
            glassToGlass(hostWork + "/camera_times.txt", audienceWork + "/render_times.txt");
        out.g2gP50 = percentile(g2g, 0.5);
        out.g2gP95 = percentile(g2g, 0.95);
        out.hostSendStages = lastStageLine(hostWork + "/engine.log", "video send timing", "stream peers_42,");
        out.audienceReceiveStages = lastStageLine(audienceWork + "/engine.log", "video timing", "stream 42,");
        return out;
    };
    std::vector<std::string> hostArgs = {"rtc-host", service.baseUrl(), hostWork, std::to_string(settings.messages)};
    std::vector<std::string> audienceArgs = {"rtc-audience", service.baseUrl(), audienceWork, "42",
                                             std::to_string(settings.messages)};
    if (settings.kamo) {
        hostArgs.push_back("kamo");
        audienceArgs.push_back("kamo");
    }
    host.start(binDir() + "/engine_peer", hostArgs, options("host"));
    if (!host.waitForOutput("answer publish 0", std::chrono::seconds(20))) return finish("host did not publish");
    if (settings.rtpbinReceiver) {
        const uint16_t port = ytesting::freeUdpPort();
        const ytesting::RtcMediaServer::ClientSsrcs ssrcs = hostServer.clientSsrcs();
        const ytesting::RtcSignallingDouble::MediaServer offer = hostServer.offer();
        hostServer.addSinkRoute({-1, ssrcs.video, port});
        hostServer.addSinkRoute({-1, ssrcs.videoRtx, port});
        rtpbin = ytesting::startRtpbin({"receive", std::to_string(port), "127.0.0.1",
                                        std::to_string(hostServer.sinkPort()), std::to_string(offer.videoPayloadType),
                                        std::to_string(offer.videoRtxPayloadType), "10", "--decode"},
                                       std::chrono::seconds(40));
        if (!ytesting::waitForUdpPortsBound({port}, std::chrono::seconds(10))) return finish("rtpbin did not start");
    }
    audience.start(binDir() + "/engine_peer", audienceArgs, options("audience"));
    if (!audience.waitForOutput("step ready", std::chrono::seconds(20))) return finish("audience not ready");
    std::ofstream(hostWork + "/go").put('1');
    if (!settings.kamo) {
        if (!audience.waitForOutput("step onstage", std::chrono::seconds(20))) return finish("audience not on stage");
        std::ofstream(hostWork + "/onstage").put('1');
    }
    const auto room = std::chrono::seconds(settings.messages / 2 + 30);
    if (!ytesting::waitForFile(audienceWork + "/done", room)) return finish("audience did not finish");
    std::ofstream(hostWork + "/done").put('1');
    const auto hostEnd = host.waitForExit(std::chrono::seconds(30));
    const auto audienceEnd = audience.waitForExit(std::chrono::seconds(30));
    if (!hostEnd || !audienceEnd) return finish("a process did not exit");
    out.hostExit = *hostEnd;
    out.audienceExit = *audienceEnd;
    out.hostOut = host.output();
    out.audienceOut = audience.output();
    out.hostDescribe = host.describe();
    out.audienceDescribe = audience.describe();
    return finish("");
}

// The last "drawn" line of a stream whose id ends in `uid`.
struct Drawn {
    bool found = false;
    int frames = 0, w = 0, h = 0, changes = 0;
    long long first = -1, last = -1;
};
inline Drawn lastDrawn(const std::string& output, const std::string& uid) {
    Drawn d;
    const std::regex re("^(\\S*) (\\d+) (\\d+)x(\\d+) (-?\\d+) (-?\\d+) (\\d+)$");
    for (const std::string& line : linesStartingWith(output, "drawn ")) {
        std::smatch m;
        if (!std::regex_match(line, m, re) || !endsWithUid(m[1], uid)) continue;
        d.found = true;
        d.frames = std::stoi(m[2]);
        d.w = std::stoi(m[3]);
        d.h = std::stoi(m[4]);
        d.first = std::stoll(m[5]);
        d.last = std::stoll(m[6]);
        d.changes = std::stoi(m[7]);
    }
    return d;
}

// The "window" line of a stream whose id ends in `uid`: pictures drawn since
// the resubscribe.
struct Window {
    bool found = false;
    long long first = -1, last = -1, pictures = 0, longestGapMs = 0, freezes = 0;
    long long unreadable = 0;  // pictures drawn whose number could not be read
};
inline Window lastWindow(const std::string& output, const std::string& uid) {
    Window w;
    const std::regex re("^(\\S*) (-?\\d+) (-?\\d+) (\\d+) (\\d+) (\\d+) (\\d+)$");
    for (const std::string& line : linesStartingWith(output, "window ")) {
        std::smatch m;
        if (!std::regex_match(line, m, re) || !endsWithUid(m[1], uid)) continue;
        w.found = true;
        w.first = std::stoll(m[2]);
        w.last = std::stoll(m[3]);
        w.pictures = std::stoll(m[4]);
        w.longestGapMs = std::stoll(m[5]);
        w.freezes = std::stoll(m[6]);
        w.unreadable = std::stoll(m[7]);
    }
    return w;
}

// True when a "stats <kind>" line carries a non-zero video rate.
inline bool nonZeroRates(const std::string& output, const std::string& kind) {
    const std::regex re("^\\S+ (-?\\d+) (-?\\d+) (-?\\d+) .*$");
    for (const std::string& line : linesStartingWith(output, "stats " + kind + " ")) {
        std::smatch m;
        if (std::regex_match(line, m, re) && std::stoi(m[2]) > 0) return true;
    }
    return false;
}

}  // namespace rtcroom

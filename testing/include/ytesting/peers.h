#pragma once

#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ytesting {

// A real nginx with the RTMP module, in the foreground, on free ports of
// 127.0.0.1. Application "live" relays and records every stream it receives
// as <recordPath()>/<stream>.flv. The HTTP side serves "/stat" (RTMP
// statistics XML), "/control" (rtmp_control, e.g. drop a publisher) and the
// recordings under "/rec/<stream>.flv".
// RTMPS: each TLS front end added before start() is nginx's stream module
// listening with TLS on its own free port and passing the bytes on to the
// RTMP port, so one server can show several certificates.
class NginxRtmp {
public:
    NginxRtmp();
    ~NginxRtmp();

    // Adds a TLS front end with this certificate (PEM, chain allowed) and
    // key; returns its index for rtmpsPort()/rtmpsUrl(). Call before start().
    size_t addTlsFrontEnd(const std::string& certFile, const std::string& keyFile);

    // Throws std::runtime_error (with nginx's output) when nginx or the
    // module is missing or the server does not come up.
    void start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void stop();

    uint16_t rtmpPort() const { return rtmpPort_; }
    uint16_t httpPort() const { return httpPort_; }
    std::string rtmpUrl(const std::string& stream, const std::string& app = "live") const;
    uint16_t rtmpsPort(size_t frontEnd = 0) const { return tls_.at(frontEnd).port; }
    // rtmps://127.0.0.1:<port of the front end>/<app>/<stream>
    std::string rtmpsUrl(const std::string& stream, const std::string& app = "live", size_t frontEnd = 0) const;
    std::string httpUrl(const std::string& path) const;
    std::string recordPath() const;
    std::string recordingOf(const std::string& stream) const;  // recordPath()/<stream>.flv
    std::string prefix() const { return dir_.path(); }
    ChildProcess& process() { return process_; }

    // The "/stat" XML; empty when it cannot be fetched.
    std::string stat() const;
    // True once the stream has a publisher in application "live".
    bool waitForPublisher(const std::string& stream, std::chrono::milliseconds timeout) const;
    // Disconnects the stream's publisher (as a network failure would);
    // returns how many clients were dropped.
    int dropPublisher(const std::string& stream) const;

    static std::string modulePath();        // the RTMP module of this machine's nginx
    static std::string streamModulePath();  // the stream (TCP proxy) module, for the TLS front ends

private:
    struct TlsFrontEnd {
        std::string cert, key;
        uint16_t port = 0;
    };
    TempDir dir_;
    ChildProcess process_;
    uint16_t rtmpPort_ = 0;
    uint16_t httpPort_ = 0;
    std::vector<TlsFrontEnd> tls_;
};

// A real coturn in STUN-only mode on a free UDP port of 127.0.0.1, without
// configuration file, database, CLI or TLS.
class CoturnStun {
public:
    CoturnStun();
    ~CoturnStun();

    void start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void stop();

    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    ChildProcess& process() { return process_; }

private:
    TempDir dir_;
    ChildProcess process_;
    uint16_t port_ = 0;
};

struct StunMappedAddress {
    std::string ip;
    uint16_t port = 0;
};

// Sends one STUN Binding request (RFC 5389, no attributes) from a fresh UDP
// socket on 127.0.0.1 and returns the XOR-MAPPED-ADDRESS of the success
// response; nullopt on timeout or on any other answer.
// `localPort` receives the socket's own port when not null.
std::optional<StunMappedAddress> stunBinding(const std::string& ip, uint16_t port,
                                             std::chrono::milliseconds timeout,
                                             uint16_t* localPort = nullptr);

// Runs ffmpeg with the given arguments (after "-hide_banner -nostdin -y") to
// the end; returns its exit status and puts its output into *output.
int runFfmpeg(const std::vector<std::string>& args, std::string* output = nullptr,
              std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Runs ffprobe on a file or URL and returns what it prints with
// "-v error -show_streams -show_format" (key=value lines); throws when it fails.
std::string ffprobe(const std::string& input, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// ffmpeg inputs of the test stream: a 640x360 test pattern at 20 fps and a
// 440 Hz tone at 48000 Hz.
std::vector<std::string> testStreamSourceArgs();
// ffmpeg arguments up to the output that send the test stream in real time:
// H.264 without B-frames, a key frame every `gop` pictures and none between,
// and AAC.
std::vector<std::string> testStreamLiveArgs(int gop);
// The same published to `url` in FLV.
std::vector<std::string> testStreamPublisherArgs(const std::string& url, int gop);
// RTP described by an SDP file (as the RTC media server's sink writes it):
// ffmpeg input arguments, and ffprobe over it (it waits for the packets).
std::vector<std::string> sdpInputArgs(const std::string& sdpPath);
std::string ffprobeSdp(const std::string& sdpPath, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace ytesting

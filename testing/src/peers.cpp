/*
 * Runs real programs as peers for tests (nginx with its RTMP module, coturn, ffmpeg and ffprobe)
 * and speaks just enough STUN to query a server. Each server object keeps its files in a folder of
 * its own; its start chooses ports, launches the child process and returns once the server
 * answers, giving up with an exception after three attempts. What nginx is doing is then learned
 * over its local HTTP port. The ffmpeg part builds argument lists and runs the tools to their end.
 */
#include "ytesting/peers.h"

#include "ytesting/net.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

namespace ytesting {

// ---------------------------------------------------------------- nginx

NginxRtmp::NginxRtmp() : dir_("ytesting-nginx") {}

// The process is stopped here, before the members are destroyed, so nginx is gone by the time its
// folder object is.
NginxRtmp::~NginxRtmp() { stop(); }

// Returns the first known place that holds the module, or an empty string, which start turns into
// an error naming the package to install.
std::string NginxRtmp::modulePath() {
    for (const char* p : {"/usr/lib/nginx/modules/ngx_rtmp_module.so", "/usr/share/nginx/modules/ngx_rtmp_module.so",
                          "/usr/lib64/nginx/modules/ngx_rtmp_module.so"}) {
        if (std::filesystem::exists(p)) return p;
    }
    return {};
}

std::string NginxRtmp::streamModulePath() {
    for (const char* p : {"/usr/lib/nginx/modules/ngx_stream_module.so", "/usr/share/nginx/modules/ngx_stream_module.so",
                          "/usr/lib64/nginx/modules/ngx_stream_module.so"}) {
        if (std::filesystem::exists(p)) return p;
    }
    return {};
}

// To be called before the first start, which gives each front end its port; until then the port is
// 0. The returned index is what rtmpsUrl takes.
size_t NginxRtmp::addTlsFrontEnd(const std::string& certFile, const std::string& keyFile) {
    tls_.push_back({certFile, keyFile, 0});
    return tls_.size() - 1;
}

void NginxRtmp::start(std::chrono::milliseconds timeout) {
    const std::string nginx = requireProgram("nginx", "nginx");
    const std::string module = modulePath();
    if (module.empty())
        throw std::runtime_error(
            "the nginx RTMP module (ngx_rtmp_module.so) is not installed; install the Debian package "
            "'libnginx-mod-rtmp'");
    // The stream module is needed for TLS front ends alone, so a machine without it can still run
    // plain RTMP.
    const std::string streamModule = tls_.empty() ? std::string() : streamModulePath();
    if (!tls_.empty() && streamModule.empty())
        throw std::runtime_error(
            "the nginx stream module (ngx_stream_module.so) is not installed; install the Debian package "
            "'libnginx-mod-stream'");

    const std::string prefix = dir_.path();
    const std::string rec = dir_.subdir("rec");
    // nginx does not create the folder of its access log, so it has to exist before the launch.
    dir_.subdir("logs");
    dir_.subdir("conf");

    // A port taken between choosing and binding makes nginx exit: try again.
    std::string lastFailure;
    // Started again after a stop, the server keeps its ports (an outage, not a move).
    const bool restart = rtmpPort_ != 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A restart tries its old ports on the first attempt only. If that fails, all ports are
        // chosen anew, and URLs made earlier no longer lead to this server.
        if (!restart || attempt > 0) {
            rtmpPort_ = freeTcpPort();
            httpPort_ = freeTcpPort();
            for (TlsFrontEnd& t : tls_) t.port = freeTcpPort();
        }
        std::string streamConf;
        if (!tls_.empty()) {
            // nginx ends the TLS here and passes the plain bytes to the RTMP port, so a stream
            // published over RTMPS lands in the same application as one over RTMP.
            streamConf = "stream {\n";
            for (const TlsFrontEnd& t : tls_)
                streamConf +=
                    "  server {\n"
                    "    listen 127.0.0.1:" + std::to_string(t.port) + " ssl;\n"
                    "    ssl_certificate " + t.cert + ";\n"
                    "    ssl_certificate_key " + t.key + ";\n"
                    "    proxy_pass 127.0.0.1:" + std::to_string(rtmpPort_) + ";\n"
                    "  }\n";
            streamConf += "}\n";
        }
        // With the daemon and the master process off, nginx stays the single process started
        // below, so stopping that child stops the server. The pid file and temporary paths lie
        // under the prefix because the defaults may be system folders an ordinary user cannot
        // write to.
        const std::string conf =
            "load_module " + module + ";\n" +
            (streamModule.empty() ? std::string() : "load_module " + streamModule + ";\n") +
            "daemon off;\n"
            "master_process off;\n"
            "error_log stderr info;\n"
            "pid " + prefix + "/nginx.pid;\n"
            "events { worker_connections 256; }\n"
            "rtmp {\n"
            // Its own access log: the module's default is the system's log folder.
            "  access_log " + prefix + "/logs/access.log;\n"
            "  server {\n"
            "    listen 127.0.0.1:" + std::to_string(rtmpPort_) + ";\n"
            "    application live {\n"
            "      live on;\n"
            "      record all;\n"
            "      record_path " + rec + ";\n"
            "    }\n"
            "  }\n"
            "}\n"
            "http {\n"
            "  access_log off;\n"
            "  client_body_temp_path " + prefix + "/tmp_body;\n"
            "  proxy_temp_path " + prefix + "/tmp_proxy;\n"
            "  fastcgi_temp_path " + prefix + "/tmp_fastcgi;\n"
            "  uwsgi_temp_path " + prefix + "/tmp_uwsgi;\n"
            "  scgi_temp_path " + prefix + "/tmp_scgi;\n"
            "  server {\n"
            "    listen 127.0.0.1:" + std::to_string(httpPort_) + ";\n"
            "    location /stat { rtmp_stat all; }\n"
            "    location /control { rtmp_control all; }\n"
            "    location /rec/ { alias " + rec + "/; }\n"
            "  }\n"
            "}\n" + streamConf;
        dir_.write("conf/nginx.conf", conf);

        // Ends the server of an earlier start call, if one still runs, before its successor needs
        // the ports.
        process_.stop();
        ProcessOptions opts;
        opts.outputFile = dir_.file("logs/output.log");
        // The -e option covers the time before the configuration is read, when errors would go to
        // the built-in log path instead of the captured output.
        process_.start(nginx, {"-e", "stderr", "-p", prefix + "/", "-c", prefix + "/conf/nginx.conf"}, opts);
        std::vector<uint16_t> ports = {rtmpPort_, httpPort_};
        for (const TlsFrontEnd& t : tls_) ports.push_back(t.port);
        int error = 0;
        uint16_t port = 0;
        // The variable port names the one being waited for and is reset to 0 after it answers. It
        // stays nonzero only when the loop breaks, so 0 afterwards means every port accepted a
        // connection.
        for (uint16_t p : ports) {
            port = p;
            if (!process_.waitForTcpPort(p, timeout, &error)) break;
            port = 0;
        }
        if (port == 0) return;
        // Waiting longer or another try would not mend this: say so now,
        // not after the attempts, and not as nginx's fault.
        if (error != 0 && !connectErrorPasses(error) && process_.running()) {
            process_.stop();
            throw std::runtime_error("nginx-rtmp is running but a connection to 127.0.0.1:" + std::to_string(port) +
                                     " fails: " + std::strerror(error) + " (is the loopback interface up?)");
        }
        // Described before the stop, so that the message tells how nginx failed and not how it was
        // ended.
        lastFailure = process_.describe();
        process_.stop();
    }
    throw std::runtime_error("nginx with the RTMP module did not start: " + lastFailure);
}

void NginxRtmp::stop() { process_.stop(); }

std::string NginxRtmp::rtmpUrl(const std::string& stream, const std::string& app) const {
    return "rtmp://127.0.0.1:" + std::to_string(rtmpPort_) + "/" + app + "/" + stream;
}

std::string NginxRtmp::rtmpsUrl(const std::string& stream, const std::string& app, size_t frontEnd) const {
    return "rtmps://127.0.0.1:" + std::to_string(rtmpsPort(frontEnd)) + "/" + app + "/" + stream;
}

std::string NginxRtmp::httpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}

namespace {

// Gives an empty string for a refused connection, a timeout or a status other than 200, so callers
// that poll can simply ask again. An empty body from a good answer looks the same.
std::string httpGetBody(uint16_t port, const std::string& path) {
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", port);
        session.setTimeout(Poco::Timespan(5, 0));
        Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(req);
        Poco::Net::HTTPResponse resp;
        std::string body;
        Poco::StreamCopier::copyToString(session.receiveResponse(resp), body);
        return resp.getStatus() == Poco::Net::HTTPResponse::HTTP_OK ? body : std::string();
    } catch (const Poco::Exception&) {
        return {};
    }
}

}  // namespace

std::string NginxRtmp::stat() const { return httpGetBody(httpPort_, "/stat"); }

// Looks at the statistics page before it checks the time, so a timeout of zero still looks once. A
// slow answer can carry the wait past its deadline, as the request has a timeout of its own.
bool NginxRtmp::waitForPublisher(const std::string& stream, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string xml = stat();
        for (size_t at = xml.find("<stream>"); at != std::string::npos; at = xml.find("<stream>", at + 1)) {
            const size_t end = xml.find("</stream>", at);
            // The name and the publishing mark must stand in the same stream block: a stream that
            // has only players is listed too, and another stream may be the one being published.
            // Without an end tag the block runs to the end of the page.
            const std::string block = xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (block.find("<name>" + stream + "</name>") != std::string::npos &&
                block.find("<publishing/>") != std::string::npos)
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The control page answers with the number of clients it dropped. A failed request and a body that
// is not a number both count as 0, so 0 does not prove that the stream had no publisher.
int NginxRtmp::dropPublisher(const std::string& stream) const {
    const std::string body = httpGetBody(httpPort_, "/control/drop/publisher?app=live&name=" + stream);
    try {
        return body.empty() ? 0 : std::stoi(body);
    } catch (const std::exception&) {
        return 0;
    }
}

// The same folder that start writes into the configuration as record_path.
std::string NginxRtmp::recordPath() const { return dir_.file("rec"); }

// The recorder names its file after the stream and adds .flv, as the configuration sets no other
// suffix.
std::string NginxRtmp::recordingOf(const std::string& stream) const { return recordPath() + "/" + stream + ".flv"; }

// ---------------------------------------------------------------- coturn

CoturnStun::CoturnStun() : dir_("ytesting-coturn") {}

CoturnStun::~CoturnStun() { stop(); }

void CoturnStun::start(std::chrono::milliseconds timeout) {
    const std::string turnserver = requireProgram("turnserver", "coturn");
    std::string lastFailure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Unlike nginx, coturn gets a new port on each attempt and on each start, so the port must
        // be read again after a restart.
        port_ = freeUdpPort();
        process_.stop();
        ProcessOptions opts;
        opts.outputFile = dir_.file("output.log");
        process_.start(turnserver,
                       {"-n", "--listening-ip=127.0.0.1", "--listening-port=" + std::to_string(port_),
                        "--relay-ip=127.0.0.1", "--stun-only", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp",
                        "--no-rfc5780", "--log-file=stdout", "--simple-log",
                        "--pidfile=" + dir_.file("turnserver.pid"), "--db=" + dir_.file("turndb")},
                       opts);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // UDP has no connection to test, so a real binding answer is the sign of readiness. An
        // unanswered try uses up its 200 ms, which paces the loop; a process that has exited ends
        // it early.
        while (process_.running() && std::chrono::steady_clock::now() < deadline) {
            if (stunBinding("127.0.0.1", port_, std::chrono::milliseconds(200))) return;
        }
        lastFailure = process_.describe();
        process_.stop();
    }
    throw std::runtime_error("coturn did not answer STUN: " + lastFailure);
}

void CoturnStun::stop() { process_.stop(); }

// ---------------------------------------------------------------- STUN

std::optional<StunMappedAddress> stunBinding(const std::string& ip, uint16_t port, std::chrono::milliseconds timeout,
                                             uint16_t* localPort) {
    constexpr uint32_t kCookie = 0x2112A442;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return std::nullopt;

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Closes the socket on each of the many returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Bound before sending so that the local port is known and can be compared with the mapped
    // one. The loopback source address means the server has to be on this machine.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(local);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return std::nullopt;
    if (localPort) *localPort = ntohs(local.sin_port);

    // A binding request (0x0001) with an empty body, the cookie, and 12 bytes left for the
    // transaction id, drawn at random below so that a late answer to an earlier request is not
    // taken for this one.
    uint8_t req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    std::random_device rd;
    for (int i = 8; i < 20; ++i) req[i] = static_cast<uint8_t>(rd());
    if (::sendto(fd, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != sizeof(req))
        return std::nullopt;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Worked out anew on each pass, so stray datagrams cannot stretch the timeout. Less than a
        // whole millisecond rounds to 0 and ends the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        uint8_t buf[1500];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        // Too short for a STUN header. A failed recv gives -1 and is passed over here as well.
        if (n < 20) continue;
        const uint16_t type = static_cast<uint16_t>(buf[0] << 8 | buf[1]);
        const size_t bodyLen = static_cast<size_t>(buf[2] << 8 | buf[3]);
        if (!std::equal(req + 4, req + 20, buf + 4)) continue;  // not our transaction
        // The answer is ours, so waiting on is pointless: an error response, or a length field
        // that claims more than was received, ends the query without an address.
        if (type != 0x0101 || 20 + bodyLen > static_cast<size_t>(n)) return std::nullopt;
        size_t off = 20;
        while (off + 4 <= 20 + bodyLen) {
            const uint16_t attr = static_cast<uint16_t>(buf[off] << 8 | buf[off + 1]);
            const size_t alen = static_cast<size_t>(buf[off + 2] << 8 | buf[off + 3]);
            // An attribute may not reach past the body; this keeps the reads below within the
            // received bytes.
            if (off + 4 + alen > 20 + bodyLen) break;
            const uint8_t* v = buf + off + 4;
            // XOR-MAPPED-ADDRESS for IPv4: a zero byte, the family, two bytes of port and four of
            // address.
            if (attr == 0x0020 && alen >= 8 && v[1] == 0x01) {
                StunMappedAddress out;
                out.port = static_cast<uint16_t>((v[2] << 8 | v[3]) ^ (kCookie >> 16));
                const uint32_t addr =
                    (static_cast<uint32_t>(v[4]) << 24 | static_cast<uint32_t>(v[5]) << 16 |
                     static_cast<uint32_t>(v[6]) << 8 | v[7]) ^ kCookie;
                in_addr a{};
                a.s_addr = htonl(addr);
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &a, text, sizeof(text));
                out.ip = text;
                return out;
            }
            // Values are padded to a multiple of four, and the length leaves the padding out: a
            // value of 5 bytes takes 8, so the next attribute starts 12 bytes on.
            off += 4 + ((alen + 3) & ~size_t{3});
        }
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- ffmpeg

int runFfmpeg(const std::vector<std::string>& args, std::string* output, std::chrono::milliseconds timeout) {
    const std::string ffmpeg = requireProgram("ffmpeg", "ffmpeg");
    // Without -nostdin ffmpeg would read keys from the terminal of the test run; -y keeps it from
    // asking before it overwrites a file.
    std::vector<std::string> all{"-hide_banner", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess p;
    p.start(ffmpeg, all);
    // Here -1 stands for a process still running at the timeout; it is stopped, and the status of
    // that stop is returned. The output is fetched afterwards, so it includes what was written
    // while ending.
    int status = p.waitForExit(timeout).value_or(-1);
    if (status == -1) status = p.stop();
    if (output) *output = p.output();
    return status;
}

namespace {

std::string runFfprobe(const std::vector<std::string>& inputArgs, const std::string& input,
                       std::chrono::milliseconds timeout) {
    const std::string probe = requireProgram("ffprobe", "ffmpeg");
    std::vector<std::string> args{"-v", "error", "-show_streams", "-show_format"};
    // Input options apply to the input that follows them, so they go before it.
    args.insert(args.end(), inputArgs.begin(), inputArgs.end());
    args.push_back(input);
    ChildProcess p;
    p.start(probe, args);
    const auto status = p.waitForExit(timeout);
    if (!status || *status != 0) {
        // Taken before the stop, so that a timeout is described as it was found. Unlike runFfmpeg,
        // a failure here throws, since the output would be of no use.
        const std::string why = p.describe();
        p.stop();
        throw std::runtime_error("ffprobe failed on " + input + ": " + why);
    }
    return p.output();
}

}  // namespace

std::string ffprobe(const std::string& input, std::chrono::milliseconds timeout) {
    return runFfprobe({}, input, timeout);
}

// Both sources run without end, so the caller has to limit the output, for instance with -t, or
// stop the process.
std::vector<std::string> testStreamSourceArgs() {
    return {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=20", "-f", "lavfi", "-i", "sine=f=440:r=48000"};
}

// Reads at real-time speed (-re) and puts a key frame at exactly each gop-th frame: the minimum
// distance equals the maximum, and scene cuts add none. At 20 frames a second, a gop of 40 means
// one every two seconds. Without B-frames, decoding order is display order. The list names no
// output; the caller appends it.
std::vector<std::string> testStreamLiveArgs(int gop) {
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-loglevel", "error", "-re"};
    for (auto& arg : testStreamSourceArgs()) a.push_back(std::move(arg));
    for (const char* arg : {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g"}) a.push_back(arg);
    a.push_back(std::to_string(gop));
    a.push_back("-keyint_min");
    a.push_back(std::to_string(gop));
    for (const char* arg : {"-sc_threshold", "0", "-c:a", "aac"}) a.push_back(arg);
    return a;
}

std::vector<std::string> testStreamPublisherArgs(const std::string& url, int gop) {
    std::vector<std::string> a = testStreamLiveArgs(gop);
    for (const char* arg : {"-f", "flv"}) a.push_back(arg);
    a.push_back(url);
    return a;
}

// An SDP file makes ffmpeg open udp and rtp inputs, which it refuses for a file input unless they
// are listed. The option has to stand before the -i it applies to.
std::vector<std::string> sdpInputArgs(const std::string& sdpPath) {
    return {"-protocol_whitelist", "file,udp,rtp", "-i", sdpPath};
}

std::string ffprobeSdp(const std::string& sdpPath, std::chrono::milliseconds timeout) {
    return runFfprobe({"-protocol_whitelist", "file,udp,rtp"}, sdpPath, timeout);
}

}  // namespace ytesting

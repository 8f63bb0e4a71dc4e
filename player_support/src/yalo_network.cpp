#include "yalo_network.h"

#include "platform_os/text.h"

#include <chrono>
#include <cstdlib>

#include "rtc_base/nullsocketserver.h"
#include "srs_librtmp.h"
#include "yalo_log.h"

namespace yalo_player {

namespace {
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

std::string urlForLog(const std::string& url) { return platform_os::urlWithoutQuery(url); }

YALONetwork::YALONetwork() : YALONetwork(Options()) {}

YALONetwork::YALONetwork(Options options)
    : rtc::Thread(std::make_unique<rtc::NullSocketServer>()),
      timeoutMs_(options.timeoutMs > 0 ? options.timeoutMs : 5000),
      clockMs_(options.clockMs ? std::move(options.clockMs) : steadyMs) {
    SetName("network_testing_thread", nullptr);
    YALOLog(YALO_LOG_DETAIL, "YALONetwork::YALONetwork");
}

YALONetwork::~YALONetwork() {
    YALOLog(YALO_LOG_DETAIL, "YALONetwork::~YALONetwork");
    Stop();
}

int YALONetwork::networkTesting(const char* url, int durationMs, int spacingMs, IYALONetworkEvent* sink,
                                int context) {
    SetName("network_testing_thread", nullptr);
    YALOLog(YALO_LOG_INFO, "YALONetwork::networkTesting url[%s]", urlForLog(url ? url : "").c_str());
    YALOLog(YALO_LOG_INFO, "YALONetwork::networkTesting duration_msec [%d]", durationMs);
    YALOLog(YALO_LOG_INFO, "YALONetwork::networkTesting spacing_msec [%d]", spacingMs);
    Stop();
    url_ = url ? url : "";
    duration_ = durationMs;
    spacing_ = spacingMs;
    sink_ = sink;
    context_ = context;
    running_ = true;
    Start();
    return 0;
}

int YALONetwork::networkTerminate() {
    Stop();
    return 0;
}

void YALONetwork::Stop() {
    running_ = false;
    rtc::Thread::Stop();
}

void YALONetwork::Run() {
    if (sink_) sink_->OnNetworkStart(context_);
    srs_rtmp_t rtmp = srs_rtmp_create(url_.c_str());
    if (!rtmp) {
        if (sink_) sink_->OnNetworkFinished(context_, kNetworkCreateFailed);
        YALOLog(YALO_LOG_ERROR, "YALONetwork::Run Creat rtmp failed");
        return;
    }
    int ret = srs_rtmp_set_timeout(rtmp, timeoutMs_, timeoutMs_);
    if (ret != 0) YALOLog(YALO_LOG_WARNING, "YALONetwork::Run set timeout failed %d", ret);

    int code = 0;
    if ((ret = srs_rtmp_handshake(rtmp)) != 0) {
        YALOLog(YALO_LOG_ERROR, "YALONetwork::Run handshake failed %d", ret);
        code = kNetworkHandshakeFailed;
    } else if ((ret = srs_rtmp_connect_app(rtmp)) != 0) {
        YALOLog(YALO_LOG_ERROR, "YALONetwork::Run connect application failed %d", ret);
        code = kNetworkConnectAppFailed;
    } else if ((ret = srs_rtmp_play_stream(rtmp)) != 0) {
        YALOLog(YALO_LOG_ERROR, "YALONetwork::Run play stream failed %d", ret);
        code = kNetworkPlayFailed;
    } else {
        const int64_t start = clockMs_();
        int64_t bytes = 0;
        int64_t windowStart = -1;
        while (running_) {
            char type = 0;
            uint32_t timestamp = 0;
            char* data = nullptr;
            int size = 0;
            if ((ret = srs_rtmp_read_packet(rtmp, &type, &timestamp, &data, &size)) != 0) {
                YALOLog(YALO_LOG_ERROR, "YALONetwork::Run read packet failed (%d)", ret);
                code = kNetworkReadFailed;
                break;
            }
            const int64_t now = clockMs_();
            if (windowStart < 0) windowStart = now;
            bytes += size;
            free(data);
            const int64_t window = now - windowStart;
            if (window > spacing_ && window > 0) {
                const int speed = static_cast<int>(static_cast<double>(bytes) * 1000.0 / static_cast<double>(window));
                if (sink_) sink_->OnNetworkSpeed(context_, speed);
                bytes = 0;
                windowStart = now;
            }
            if (now - start > duration_) {
                YALOLog(YALO_LOG_DETAIL, "YALONetwork::Run testing finished");
                code = 0;
                break;
            }
        }
    }
    if (sink_) sink_->OnNetworkFinished(context_, code);
    // Disconnecting cannot fail with this client: nothing to log.
    srs_rtmp_disconnect_server(rtmp);
    srs_rtmp_destroy(rtmp);
}

}  // namespace yalo_player

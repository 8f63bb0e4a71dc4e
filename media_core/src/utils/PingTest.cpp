#include "PingTest.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/winping.h"

namespace {

const uint32_t kEchoDataBytes = 32;
const uint8_t kEchoTtl = 1;

// The echo of the options, or a real ICMP echo; valid false when ICMP is unavailable.
class Echo {
public:
    explicit Echo(const PingOptions& options) : options_(options) {
        if (!options_.echo) ping_.reset(new rtc::WinPing());
    }
    bool valid() const { return options_.echo || (ping_ && ping_->IsValid()); }
    int ping(const rtc::IPAddress& address) {
        if (options_.echo) return options_.echo(address, options_.timeoutMs);
        return ping_->Ping(address, kEchoDataBytes, options_.timeoutMs, kEchoTtl, false);
    }

private:
    const PingOptions& options_;
    std::unique_ptr<rtc::WinPing> ping_;
};

}  // namespace

std::string resolveIpv4(const std::string& host) {
    in_addr a;
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) return host;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::string();
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(res);
    return text;
}

// ---- PingTest ----

PingTest::PingTest(PingOptions options) : options_(std::move(options)) {}

PingTest::~PingTest() {
    Join();  // a running test ends by itself after at most 10 echoes
}

void PingTest::start(std::string host, bool internal, bool isDomain) {
    if (m_running) {
        RTC_LOG(LS_INFO) << "ping thread is running,skip it ";
        return;
    }
    Join();  // a test that ended by itself
    m_internal = internal;
    m_isDomain = isDomain;
    RTC_LOG(LS_INFO) << "start ping server test with addr:" << host;
    m_host = host;
    m_running = true;
    Start();
}

void PingTest::stop() {
    if (!m_running) return;
    RTC_LOG(LS_INFO) << "stop ping test thread";
    m_running = false;
    Stop();
}

void PingTest::Run() {
    RTC_LOG(LS_INFO) << "start ping test thread fun";
    if (m_isDomain) {
        RTC_LOG(LS_INFO) << "start resolve domain:" << m_host;
        m_host = resolveIpv4(m_host);
        RTC_LOG(LS_INFO) << "srs_dns_resolve ip:" << m_host;
    }
    Echo echo(options_);
    RTC_LOG(LS_INFO) << "win ping.IsValid()" << (echo.valid() ? 1 : 0);
    if (!echo.valid()) {
        RTC_LOG(LS_INFO) << "win ping is invalid";
        m_running = false;
        return;
    }
    RTC_LOG(LS_INFO) << "win ping IPFromString";
    rtc::IPAddress address;
    if (!rtc::IPFromString(m_host, &address)) {
        RTC_LOG(LS_INFO) << "addr it invalid";
        m_running = false;
        return;
    }
    const int internal = m_internal ? 1 : 0;
    int attempts = 0, successes = 0;
    int64_t sum = 0;
    while (m_running && attempts < 10) {
        ++attempts;
        int64_t t1 = rtc::TimeMillis();
        RTC_LOG(LS_INFO) << "win ping is ping.Ping addr:" << address.ToString();
        int r = echo.ping(address);
        RTC_LOG(LS_INFO) << "win ping is ping.Ping addr:" << address.ToString() << ",result: " << r;
        int64_t delay = rtc::TimeMillis() - t1;
        if (r == 4) {
            ++successes;
            RTC_LOG(LS_INFO) << "ping index:" << attempts << ",time:" << delay << ",internal:" << internal;
            sum += delay;
        } else {
            RTC_LOG(LS_INFO) << "ping failed,result:" << r << ",internal:" << internal;
        }
    }
    m_running = false;
    int64_t avg = successes ? sum / successes : 0;
    RTC_LOG(LS_INFO) << "finish ping test,internal:" << internal << ",total:" << attempts << ",success:" << successes
                     << ",avg:" << avg;
}

// ---- NetSpeedChecker ----

NetSpeedChecker::NetSpeedChecker(PingOptions options) : options_(std::move(options)) {}

NetSpeedChecker::~NetSpeedChecker() {
    stopTest();
    Join();
}

void NetSpeedChecker::startTest(std::string host, bool isDomain) {
    if (m_running) {
        RTC_LOG(LS_INFO) << "NetSpeedChecker::startTest ping thread is running,skip it ";
        return;
    }
    Join();
    m_isDomain = isDomain;
    RTC_LOG(LS_INFO) << "NetSpeedChecker::startTest start ping server test with addr:" << host;
    m_host = host;
    m_running = true;
    Start();
}

void NetSpeedChecker::stopTest() {
    if (!m_running) return;
    RTC_LOG(LS_INFO) << "NetSpeedChecker::stopTest stop ping test thread";
    m_running = false;
    Stop();
}

void NetSpeedChecker::getResult(int* lastDelay, int* avgDelay) {
    if (lastDelay) *lastDelay = m_lastDelay.load();
    if (avgDelay) *avgDelay = m_avgDelay.load();
}

void NetSpeedChecker::Run() {
    const int isDomain = m_isDomain ? 1 : 0;
    if (m_isDomain) {
        RTC_LOG(LS_INFO) << "start resolve domain:" << m_host;
        m_host = resolveIpv4(m_host);
        RTC_LOG(LS_INFO) << "srs_dns_resolve ip:" << m_host;
    }
    RTC_LOG(LS_INFO) << "NetSpeedChecker::Run start ping test thread fun";
    Echo echo(options_);
    RTC_LOG(LS_INFO) << "NetSpeedChecker::Run ping.IsValid()" << (echo.valid() ? 1 : 0);
    if (!echo.valid()) {
        RTC_LOG(LS_INFO) << "NetSpeedChecker::Run win ping is invalid";
        return;
    }
    RTC_LOG(LS_INFO) << "NetSpeedChecker::Run IPFromString";
    rtc::IPAddress address;
    if (!rtc::IPFromString(m_host, &address)) {
        RTC_LOG(LS_INFO) << "NetSpeedChecker::Run addr it invalid";
        return;
    }
    RTC_LOG(LS_INFO) << "NetSpeedChecker::Run running " << (m_running ? 1 : 0);
    int count = 0, successes = 0;
    int64_t sum = 0;
    while (m_running) {
        ++count;
        int64_t t1 = rtc::TimeMillis();
        RTC_LOG(LS_INFO) << "NetSpeedChecker::Run ping.Ping t1 " << t1 << ", addr:" << address.ToString();
        int r = echo.ping(address);
        RTC_LOG(LS_INFO) << "NetSpeedChecker::Run ping.Ping result " << r;
        int delay = static_cast<int>(rtc::TimeMillis() - t1);
        if (r == 4) {
            sum += delay;
            m_lastDelay = delay;
            m_avgDelay = static_cast<int>(sum / (successes + 1));
            ++successes;
            RTC_LOG(LS_INFO) << "ping index:" << count << ",time:" << delay << ",avg:" << m_avgDelay.load()
                             << ",m_isDomainl:" << isDomain;
        } else {
            RTC_LOG(LS_INFO) << "NetSpeedChecker ping failed,result:" << r << ",m_isDomain:" << isDomain;
        }
        for (int waited = 0; waited < options_.pauseMs && m_running; waited += 10) rtc::Thread::SleepMs(10);
    }
    RTC_LOG(LS_INFO) << "NetSpeedChecker::Run finished ";
}

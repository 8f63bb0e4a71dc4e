// Round-trip measurements with ICMP echo requests: PingTest runs one bounded
// test of at most 10 back-to-back echoes and reports through log lines;
// NetSpeedChecker pings one server until stopped and keeps the last and the
// average delay.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "rtc_base/ipaddress.h"
#include "rtc_base/thread.h"

// One echo: returns 0 failure, 1 invalid parameters, 2 too large, 3 timed
// out, 4 success.
using PingEchoFunction = std::function<int(const rtc::IPAddress& address, uint32_t timeoutMs)>;

struct PingOptions {
    uint32_t timeoutMs = 1000;  // per echo
    int pauseMs = 500;          // NetSpeedChecker's pause after each echo
    // Replaces the ICMP echo (tests); empty: the real one (32 data bytes,
    // time-to-live 1, don't fragment).
    PingEchoFunction echo;
};

// The first IPv4 address of host ("" when it cannot be resolved); an IPv4
// text is kept as it is.
std::string resolveIpv4(const std::string& host);

class PingTest : public rtc::Thread {
public:
    explicit PingTest(PingOptions options = PingOptions());
    ~PingTest() override;

    void start(std::string host, bool internal, bool isDomain);
    void stop();
    bool running() const { return m_running.load(); }
    void Run() override;

private:
    PingOptions options_;
    std::string m_host;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_internal{false};
    std::atomic<bool> m_isDomain{false};
};

class NetSpeedChecker : public rtc::Thread {
public:
    explicit NetSpeedChecker(PingOptions options = PingOptions());
    ~NetSpeedChecker() override;

    void startTest(std::string host, bool isDomain);
    void stopTest();
    void getResult(int* lastDelay, int* avgDelay);
    void Run() override;

private:
    PingOptions options_;
    std::atomic<int> m_avgDelay{0};
    std::atomic<int> m_lastDelay{0};
    std::string m_host;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_isDomain{false};
};

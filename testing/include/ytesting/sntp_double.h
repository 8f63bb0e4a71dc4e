#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace ytesting {

// An SNTP server on a free UDP port of 127.0.0.1. It answers each request
// with the local time moved by an offset, or mistreats it as the mode says.
class SntpDouble {
public:
    enum class Mode {
        Good,            // a proper server-mode reply (stratum 2)
        Silent,          // never answers
        ZeroTimestamps,  // receive and transmit times zero
        WrongOriginate,  // originate time not the request's transmit time
        ClientMode,      // mode 3 instead of 4
        Stratum0,        // kiss-of-death stratum
        Stratum16,       // unsynchronised stratum
        LeapAlarm,       // leap indicator 3
        ShortReply,      // 47 bytes
        LongReply,       // 60 bytes
    };

    SntpDouble();
    ~SntpDouble();
    SntpDouble(const SntpDouble&) = delete;
    SntpDouble& operator=(const SntpDouble&) = delete;

    void start();
    void stop();
    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    void setMode(Mode mode) { mode_ = mode; }
    // Server time = local time + offset.
    void setOffsetMs(int64_t offsetMs) { offsetMs_ = offsetMs; }
    size_t requestCount() const { return requests_; }

private:
    void run();

    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<Mode> mode_{Mode::Good};
    std::atomic<int64_t> offsetMs_{0};
    std::atomic<size_t> requests_{0};
};

}  // namespace ytesting

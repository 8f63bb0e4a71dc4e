#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>

namespace ytesting {

// An in-process in-band carrier for side-information packets: what a sender
// hands to its send function reaches a receiver's entry point, except that a
// share of the packets is dropped, delayed (held back until `delayPackets`
// later packets have passed) or delivered twice. Deterministic for a seed.
class SideInfoCarrier {
public:
    using Sink = std::function<void(const char* streamId, const unsigned char* bytes, int length)>;

    struct Options {
        double drop = 0;        // share of packets lost
        double delay = 0;       // share of packets held back
        double duplicate = 0;   // share of packets delivered twice
        int delayPackets = 3;   // a held packet goes out after this many others
        uint32_t seed = 1;
        std::string streamId = "room_host";
    };

    SideInfoCarrier(Options options, Sink sink) : options_(std::move(options)), sink_(std::move(sink)), rng_(options_.seed) {}

    // The function to install as the sender's send function.
    std::function<int(const unsigned char*, int)> sendFunc() {
        return [this](const unsigned char* bytes, int length) {
            carry(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
            return 0;
        };
    }

    void carry(const std::string& packet) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++sent_;
        std::uniform_real_distribution<double> share(0.0, 1.0);
        const double r = share(rng_);
        if (r < options_.drop) {
            ++dropped_;
        } else if (r < options_.drop + options_.delay) {
            held_.push_back({packet, options_.delayPackets});
        } else {
            deliver(packet);
            if (share(rng_) < options_.duplicate) deliver(packet);
        }
        for (auto it = held_.begin(); it != held_.end();) {
            if (--it->remaining < 0) {
                deliver(it->bytes);
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Delivers every held packet now.
    void flush() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Held& h : held_) deliver(h.bytes);
        held_.clear();
    }

    size_t sent() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    size_t dropped() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }
    // Copies of every packet that reached the sink, in order.
    std::deque<std::string> delivered() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return delivered_;
    }

private:
    struct Held {
        std::string bytes;
        int remaining;
    };
    void deliver(const std::string& packet) {
        delivered_.push_back(packet);
        if (sink_)
            sink_(options_.streamId.c_str(), reinterpret_cast<const unsigned char*>(packet.data()),
                  static_cast<int>(packet.size()));
    }

    Options options_;
    Sink sink_;
    mutable std::mutex mutex_;
    std::mt19937 rng_;
    std::deque<Held> held_;
    std::deque<std::string> delivered_;
    size_t sent_ = 0;
    size_t dropped_ = 0;
};

}  // namespace ytesting

// Shared helper of the transport tests: an event recorder. The server side
// is the RTC test media server (ytesting/rtc_media_server.h).
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/ITransportEvent.h"
#include "media_shared/transport/StunMessage.h"

// Lets a test wait for callbacks made on another thread: each one changes the record under the
// mutex and wakes the waiters.
class EventRecorder : public ITransportEvent {
public:
    void onConnected() override { bump(connected); }
    void onConnectFail() override { bump(connectFail); }
    void onDisconnected() override { bump(disconnected); }
    // The bytes are copied, so the caller's buffer is needed only during the call. The parameter
    // hides the member, hence this->.
    void onData(const uint8_t* data, int length) override {
        std::lock_guard<std::mutex> lock(mutex);
        this->data.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        cv.notify_all();
    }
    // The predicate runs with the mutex held: it may read the fields directly, but calling get()
    // or dataCount() in it would lock the same mutex twice.
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, pred);
    }
    // The reference delays the read until the lock is held.
    int get(const int& counter) {
        std::lock_guard<std::mutex> lock(mutex);
        return counter;
    }
    size_t dataCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return data.size();
    }

    std::mutex mutex;
    std::condition_variable cv;
    int connected = 0, connectFail = 0, disconnected = 0;
    std::vector<std::string> data;

private:
    void bump(int& counter) {
        std::lock_guard<std::mutex> lock(mutex);
        ++counter;
        cv.notify_all();
    }
};

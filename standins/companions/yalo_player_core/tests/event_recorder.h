// Records a player's events as text lines ("OnError 10010") and its frames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yalo_player_interface.h"

namespace yalo_player_test {

using namespace yalo_player_interface;

// Turns each player callback into one line of text, the event name followed by its arguments, and
// appends it to a shared history. Callbacks write from whatever thread the player uses while a
// test thread reads copies or blocks until a line turns up; one mutex guards the history and the
// mismatch count. Set the two public fields before the player can call back, because they are
// written without that mutex. The recorder must outlive any player that reports to it.
class EventRecorder : public IYALOPlayerEvent {
public:
    // The context pointer that every event has to carry; add counts those that arrive with another
    // one.
    void* expectedContext = nullptr;
    std::string checkUrlAnswer;  // what OnCheckUrl answers (empty: keep the URL)

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> l(mu_);
        return lines_;
    }
    // Lines that begin with prefix.
    std::vector<std::string> matching(const std::string& prefix) {
        std::vector<std::string> out;
        // lines() takes the mutex and returns a copy, so this must not hold mu_ itself: std::mutex
        // is not recursive.
        for (const auto& s : lines())
            if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
        return out;
    }
    // Searches the whole history, so an event that came before the call counts at once, and
    // waiting twice for the same prefix does not wait for a second event. A short prefix can match
    // more than one event: "OnBuffering" also matches "OnBufferingActive". Returns false on
    // timeout.
    bool waitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, timeout, [&] {
            for (const auto& s : lines_)
                if (s.compare(0, prefix.size(), prefix) == 0) return true;
            return false;
        });
    }
    int wrongContexts() {
        std::lock_guard<std::mutex> l(mu_);
        return wrongContexts_;
    }

    void OnPlayerStart(void* c, unsigned int ms) override { add(c, "OnPlayerStart " + std::to_string(ms)); }
    void OnPlayerConnected(void* c, int v) override { add(c, "OnPlayerConnected " + std::to_string(v)); }
    void OnPlayerConnectFailed(void* c, int a, int b) override {
        add(c, "OnPlayerConnectFailed " + std::to_string(a) + " " + std::to_string(b));
    }
    void OnPlayerDisconnect(void* c, int v) override { add(c, "OnPlayerDisconnect " + std::to_string(v)); }
    void OnPlayerMaxDulationTime(void* c, int v) override { add(c, "OnPlayerMaxDulationTime " + std::to_string(v)); }
    void OnPlayerDulation(void* c, int v) override { add(c, "OnPlayerDulation " + std::to_string(v)); }
    void OnPlayerPause(void* c) override { add(c, "OnPlayerPause"); }
    void OnPlayerResume(void* c) override { add(c, "OnPlayerResume"); }
    void OnPlayerStop(void* c, int v) override { add(c, "OnPlayerStop " + std::to_string(v)); }
    void OnPlayerVolumn(void* c, int v) override { add(c, "OnPlayerVolumn " + std::to_string(v)); }
    void OnError(void* c, int v) override { add(c, "OnError " + std::to_string(v)); }
    void OnWarning(void* c, int v) override { add(c, "OnWarning " + std::to_string(v)); }
    void OnBuffering(void* c) override { add(c, "OnBuffering"); }
    void OnCompleted(void* c, int v) override { add(c, "OnCompleted " + std::to_string(v)); }
    // The text must not be null, as it is appended to a std::string.
    void OnAudioUnfluency(void* c, const char* t) override { add(c, std::string("OnAudioUnfluency ") + t); }
    void OnVideoUnfluency(void* c, const char* t) override { add(c, std::string("OnVideoUnfluency ") + t); }
    void OnStreamUnixTime(void* c, unsigned int t) override { add(c, "OnStreamUnixTime " + std::to_string(t)); }
    void OnBufferingActive(void* c) override { add(c, "OnBufferingActive"); }
    void OnVideoBuffering(void* c) override { add(c, "OnVideoBuffering"); }
    void OnVideoPlay(void* c) override { add(c, "OnVideoPlay"); }
    void OnReservedEvent(void* c, int v) override { add(c, "OnReservedEvent " + std::to_string(v)); }
    void OnMicConnected(void* c, const char* r, const char* u, int f) override {
        add(c, std::string("OnMicConnected ") + r + " " + u + " " + std::to_string(f));
    }
    void OnMicDisConnected(void* c, const char* r, const char* u) override {
        add(c, std::string("OnMicDisConnected ") + r + " " + u);
    }
    void OnMicFailed(void* c, int code, const char* m) override {
        add(c, "OnMicFailed " + std::to_string(code) + " " + m);
    }
    void OnMicTrace(void* c, int code, const char* m) override {
        add(c, "OnMicTrace " + std::to_string(code) + " " + m);
    }
    void OnUpdateSdpSuccess(void* c) override { add(c, "OnUpdateSdpSuccess"); }
    const char* OnCheckUrl(const char* url) override {
        // This callback gets no context, so the expected one is passed on to keep it out of the
        // mismatch count.
        add(expectedContext, std::string("OnCheckUrl ") + url);
        // The pointer refers to the field's own storage, so it is valid only until checkUrlAnswer
        // is changed or the recorder is destroyed.
        return checkUrlAnswer.empty() ? nullptr : checkUrlAnswer.c_str();
    }

private:
    void add(void* c, const std::string& line) {
        std::lock_guard<std::mutex> l(mu_);
        // A mismatch is only counted, and its line is still stored; tests check the total through
        // wrongContexts().
        if (c != expectedContext) ++wrongContexts_;
        lines_.push_back(line);
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    int wrongContexts_ = 0;
};

}  // namespace yalo_player_test

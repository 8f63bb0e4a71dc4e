// The receiving end of the side-information channel: parses the in-band
// packets the back ends find in remote streams, delivers data messages in id
// order and once each, learns from pings and id jumps which messages it has
// not seen and fetches those from the room's message store.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "side_info_packet.h"

class MediaInfoReceiver {
public:
    using Callback = std::function<void(int, std::string)>;

    struct RecvNode {
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t msgId = 0;
        std::string text;
        bool filled = false;  // a pending node with its bytes (possibly empty)
    };

    MediaInfoReceiver();
    explicit MediaInfoReceiver(yalo::sideinfo::SideInfoClock clock);
    ~MediaInfoReceiver();
    MediaInfoReceiver(const MediaInfoReceiver&) = delete;
    MediaInfoReceiver& operator=(const MediaInfoReceiver&) = delete;

    void start(Callback callback);
    void stop();
    // Takes a copy of one received packet; ignored while stopped.
    void onMediaSideInfo(const char* streamId, const unsigned char* bytes, int length);
    void startCheckMediaInfo(bool streamState);
    uint32_t getCurrentTimestamp(const std::string& user);

    // Pause after a failed fetch that came back at once (tests shorten it).
    void setFailurePause(int ms) { failurePauseMs_ = ms; }
    uint32_t lastMaxMsgId() const { return lastMaxMsgId_; }
    uint32_t lastContinue() const { return lastContinue_; }

    // Steps of the two threads (public for tests).
    void parseMediaInfo(const std::string& streamId, const uint8_t* bytes, size_t length);
    void processMsg(const std::string& user, uint32_t msgId, const uint8_t* bytes, size_t length);

private:
    struct Delivery {
        std::string user;
        std::string bytes;
        uint32_t id;
    };

    void mediaInfoThread();
    void checkRecvList();
    void pause(int ms);
    // Under the order lock: placeholders up to id; L = id.
    void extendPendingLocked(uint32_t id);
    void noteKnownIdLocked(uint32_t id);
    void processLocked(const std::string& user, uint32_t msgId, const uint8_t* bytes, size_t length,
                       std::vector<Delivery>& out);
    // Hands deliveries to the room's event handler in order, with the order
    // lock released (the handler may call back into the engine).
    void deliver(std::unique_lock<std::mutex>& orderLock, std::vector<Delivery>& out);
    void resetLocked();

    yalo::sideinfo::SideInfoClock clock_;
    std::atomic<uint32_t> lastMaxMsgId_{0};
    std::atomic<uint32_t> lastContinue_{0};
    Callback callback_;
    std::mutex orderMutex_;
    std::mutex deliveryMutex_;
    std::list<RecvNode> pending_;
    std::mutex userMutex_;
    std::string currentUser_ = "0";
    std::atomic<bool> httpRunning_{false};
    std::mutex lifecycleMutex_;
    std::thread httpThread_;
    std::thread m_media_info_thread;
    std::atomic<bool> checkArmed_{false};
    std::atomic<uint32_t> armTime_{0};
    std::atomic<uint32_t> pingLogTime_{0};
    std::mutex queueMutex_;
    std::deque<std::shared_ptr<RecvNode>> queue_;
    std::mutex timesMutex_;
    std::unordered_map<std::string, uint32_t> userTimes_;
    std::atomic<int> failurePauseMs_{2000};
    std::mutex pauseMutex_;
    std::condition_variable pauseCv_;
};

// The process-wide receiver (made on first use, never destroyed).
MediaInfoReceiver* GetMediaInfoReceiver();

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
    // Bounds of what waits for delivery: at most this many ids between the
    // last delivered one and the highest one known (placeholders and held
    // messages) and this many held message bytes (defaults 4096 and 4 MiB).
    // Beyond them the oldest ids are given up (one counted log line a pass);
    // held messages passed on the way are still delivered, in order.
    void setPendingBounds(size_t maxIds, size_t maxBytes);
    size_t peakPendingIds() const { return peakPendingIds_; }
    size_t peakPendingBytes() const { return peakPendingBytes_; }
    uint64_t droppedIds() const { return droppedIds_; }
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
    // Under the order lock: placeholders up to id; L = id. Held messages
    // that the bounds release are added to out.
    void extendPendingLocked(uint32_t id, std::vector<Delivery>& out);
    void noteKnownIdLocked(uint32_t id, std::vector<Delivery>& out);
    // Gives up the oldest pending ids until `room` more ids and the held
    // bytes fit the bounds; delivers the held messages passed on the way.
    struct GivenUp {
        uint64_t count = 0;
        uint32_t first = 0;
        uint32_t last = 0;
    };
    void trimPendingLocked(size_t room, std::vector<Delivery>& out, GivenUp* givenUp = nullptr);
    void logGivenUp(uint64_t count, uint32_t first, uint32_t last);
    void notePeaksLocked();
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
    size_t pendingBytes_ = 0;        // bytes of the held (filled) pending nodes
    std::atomic<size_t> maxPendingIds_{4096};
    std::atomic<size_t> maxPendingBytes_{4u << 20};
    std::atomic<size_t> peakPendingIds_{0};
    std::atomic<size_t> peakPendingBytes_{0};
    std::atomic<uint64_t> droppedIds_{0};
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

// The host's end of the side-information channel: numbers each message of the
// page, puts it in band inside the live stream (through the installed send
// function or the ZEGO SDK), repeats it until the room's message store has it
// and posts it to the store in batches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "side_info_packet.h"

class MediaInfoSender {
public:
    using SendFunc = std::function<int(const unsigned char*, int)>;

    MediaInfoSender();
    explicit MediaInfoSender(yalo::sideinfo::SideInfoClock clock);
    ~MediaInfoSender();
    MediaInfoSender(const MediaInfoSender&) = delete;
    MediaInfoSender& operator=(const MediaInfoSender&) = delete;

    // True when the sender runs (also when it already ran); false when the
    // store's maximum id could not be obtained (tried twice).
    bool start(bool pingOnly);
    void stop();
    // Queues one message and returns its id. A message queued while the
    // sender is stopped is numbered afresh by the next start.
    int sendMediaSideInfo(const unsigned char* bytes, int length, bool = false, bool = false);
    void setSideInfoSendFunc(SendFunc func);
    int getSendDataListSize();

    // The pauses after a failed post that came back at once (tests shorten it).
    void setFailurePause(int ms) { failurePauseMs_ = ms; }
    // Room-relative offset of the present moment, and the room's start time.
    uint32_t currentOffset();
    uint64_t roomStartTs();
    uint32_t sendMaxMsgId();

    // Steps of the two threads (public for the engine's shutdown paths and tests).
    bool getMaxMsgId();
    void flushTempData();
    void resendOrPing();
    void sendTime();
    void sendPacket(const unsigned char* bytes, int length);
    void postMsgList();

private:
    struct Entry {
        uint32_t id = 0;
        uint32_t offset = 0;
        std::string bytes;
        bool timed = true;  // false: queued before the room's time base was known
    };

    void sendThread(uint32_t startMs);
    void httpThread();
    uint32_t offsetLocked(uint32_t monoNow) const { return monoNow + baseOffset_ - baseClock_; }
    void pause(int ms);

    yalo::sideinfo::SideInfoClock clock_;
    std::mutex mutex_;
    uint32_t m_maxMsgId = 10;
    std::deque<Entry> m_tempDataList;
    std::list<Entry> m_sendDataList;
    uint32_t sendMaxMsgId_ = 0;
    bool primed_ = false;
    uint32_t lastFlushTime_ = 0;
    std::atomic<bool> flushNow_{false};
    uint32_t baseClock_ = 0;
    uint32_t baseOffset_ = 0;
    uint64_t startTs_ = 0;
    bool timeBaseSet_ = false;
    SendFunc sendFunc_;
    bool pingOnly_ = false;
    std::atomic<bool> running_{false};
    std::atomic<int> failurePauseMs_{1000};
    std::mutex pauseMutex_;
    std::condition_variable pauseCv_;
    std::thread sendThread_;
    std::thread httpThread_;
};

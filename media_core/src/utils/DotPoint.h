// DotPoint: the media core's event reporter. Callers hand it events through
// sendDot (or sendDotEvent); it builds one JSON report per event on its own
// thread, adds the session values every report carries, batches stream
// statistics per stream (one batch at most every 60 s) and posts each report
// as the form field "data" to the report service, retrying for up to 10 s.
//
// Reports are sent by a fixed set of sender threads that the reporter owns;
// release() lets queued reports go out for a short while, then ends what is
// still pending and joins every thread, so no report thread outlives it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dot_report.h"

namespace Json {
class Value;
}

// What the reporter reads of the clocks and the system; tests replace it.
struct DotEnvironment {
    std::function<uint32_t()> monotonicMs;  // low 32 bits
    std::function<uint64_t()> wallMs;       // since 1970
    std::function<std::string()> systemCpu; // "0" to "100", never blocks
    std::function<int()> appCpu;
    std::function<int()> memoryTotalMb;
    std::function<int()> memoryLoad;
    std::function<int()> appMemoryMb;
    std::function<std::string()> netType;
    std::function<std::string()> sdkVersion;
    std::function<std::string()> osVersion;
    std::function<std::string()> runningTime;
    std::function<std::string()> appName;

    static DotEnvironment system();
};

// The sending schedule (tests shorten it).
struct DotSendSchedule {
    int retryIntervalMs = 500;   // pause after a failed attempt
    int giveUpAfterMs = 10000;   // no new attempt once this much time has passed
    int slowRequestMs = 1000;    // an attempt ending later than this sets the slow-report flag
    int releaseWaitMs = 1000;    // how long release lets pending reports go on
};

// Per stream statistics state.
struct StreamReportState {
    uint32_t lastSentTick = 0;
    uint64_t reportStartTs = 0;
    bool initialised = false;
    std::shared_ptr<Json::Value> pending;  // collected since the last batch
};

class DotPoint : public IDotReporter {
public:
    static constexpr size_t kDefaultQueueLimit = 1000;
    static constexpr int kSenderThreads = 4;
    static constexpr size_t kMaxWaitingSends = 256;

    static DotPoint* getInstance();

    // Starts the reporter (once) and begins a new session: publish numbering
    // from 1, subscribe counts, statistics state and the provider name reset.
    void init();
    // Lets queued reports be built and sent for up to releaseWaitMs, then
    // ends pending sends and joins the reporter's threads. Events sent later
    // wait for the next init. Returns 0.
    int release();
    void setSSPName(const std::string& name);
    void sendDot(DotType type, uint64_t startTime, uint64_t endTime, int result, const DotStruct& record,
                 const std::string& extra) override;

    // Set-up for tests (before init).
    void setEnvironment(DotEnvironment environment);
    void setSchedule(const DotSendSchedule& schedule);
    void setQueueLimit(size_t reports);
    // True once everything queued so far has been built and sent (or given
    // up); false when the time ran out first.
    bool waitIdle(int timeoutMs);
    // Sender threads alive now.
    int senderThreads();

    DotPoint(const DotPoint&) = delete;
    DotPoint& operator=(const DotPoint&) = delete;

private:
    struct Report {
        DotType type;
        uint64_t startTime;
        uint64_t endTime;
        int result;
        DotStruct record;
        std::string extra;
    };
    struct Send {
        std::string json;
        std::string url;
    };

    DotPoint();
    void post(std::function<void()> job);
    void reporterLoop();
    void senderLoop();
    void sendDot_w(const Report& report);
    void sendOne(const Send& send);
    bool pauseUnlessCancelled(int ms);
    bool idleLocked() const;

    // Reporter thread and its queue.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    size_t queueLimit_ = kDefaultQueueLimit;
    uint64_t dropped_ = 0;
    bool building_ = false;
    bool quit_ = false;
    std::thread reporter_;

    // Sender threads.
    std::deque<Send> sends_;
    int sending_ = 0;
    uint64_t sendsDropped_ = 0;
    std::vector<std::thread> senders_;
    std::atomic<bool> cancel_{false};
    std::condition_variable cancelWake_;

    std::atomic<bool> started_{false};
    std::mutex lifecycle_;  // init and release
    DotEnvironment env_;
    DotSendSchedule schedule_;

    // Reporter-thread state.
    int32_t publishSeq_ = 1;
    std::map<std::string, int32_t> subscribeCount_;
    std::map<std::string, StreamReportState> streamReports_;

    std::mutex nameMutex_;
    std::string sspName_ = "zego";
};

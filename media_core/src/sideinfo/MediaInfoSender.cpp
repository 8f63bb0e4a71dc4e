#include "MediaInfoSender.h"

#include <chrono>
#include <utility>
#include <vector>

#include "HttpHelper.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"
#include "zego/zego_liveroom.h"

using namespace yalo::sideinfo;

namespace {

// At most the first 256 bytes of a message, for the log.
std::string logText(const std::string& bytes) { return bytes.substr(0, 256); }

// Calls the room's onWarning with no lock held.
void warn(int code, const char* text) {
    yalo::RoomEventHandler* handler = yalo::engineRoomConfig().eventHandler;
    if (handler) handler->onWarning(code, text);
}

}  // namespace

MediaInfoSender::MediaInfoSender() : MediaInfoSender(SideInfoClock::system()) {}

MediaInfoSender::MediaInfoSender(SideInfoClock clock) : clock_(std::move(clock)) {}

MediaInfoSender::~MediaInfoSender() { stop(); }

void MediaInfoSender::pause(int ms) {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    pauseCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_.load(); });
}

bool MediaInfoSender::getMaxMsgId() {
    const StoreIdentity who = StoreIdentity::current();
    const uint32_t t0 = clock_.monotonicMs();
    std::string response, peer;
    int status = 0;
    if (!Utils::requestSsp(who.server, maxMsgIdPath(who), response, status, peer, true)) {
        RTC_LOG(LS_ERROR) << "request maxmsgid err,ret:" << false << ",status:" << status
                          << "response:" << Utils::maskForLog(response) << ",parseIp:" << peer;
        return false;
    }
    RTC_LOG(LS_INFO) << "request maxmsgid success, response:" << Utils::maskForLog(response);
    MaxIdReply reply;
    int errNo = 0;
    ReplyStatus s = parseMaxIdReply(response, reply, errNo);
    if (s == ReplyStatus::ErrNo) {
        RTC_LOG(LS_ERROR) << "get max msg id,errNo is not 0,errNo:" << errNo;
        return false;
    }
    if (s != ReplyStatus::Ok) {
        RTC_LOG(LS_ERROR) << replyStatusText(s) << Utils::maskForLog(response);
        return false;
    }
    uint64_t startTs = 0;
    uint64_t serverNow = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        m_maxMsgId = reply.maxId;
        const uint32_t now = clock_.monotonicMs();
        const uint32_t half = (now - t0) / 2;
        baseClock_ = now;
        startTs_ = reply.startTs;
        serverNow = reply.ts + half;
        if (startTs_ != 0) {
            baseOffset_ = static_cast<uint32_t>(serverNow - startTs_);
        } else {
            startTs_ = serverNow;
        }
        startTs = startTs_;
        timeBaseSet_ = true;
    }
    sdkRoomStartTs = startTs;
    if (reply.startTs == 0) {
        const std::string url = who.server + setStartTsPath(who, serverNow);
        RTC_LOG(LS_INFO) << "send start publish time:" << Utils::maskForLog(url);
        std::string debug, body;
        int rc = HttpHelper::get(url, body, status, peer, &debug);
        if (rc != 0 || status != 200) {
            RTC_LOG(LS_ERROR) << "send adjust time http err,ret:" << rc << ",status:" << status
                              << "response:" << Utils::maskForLog(body) << ",parseIp:" << peer;
            RTC_LOG(LS_ERROR) << "debug_info :" << Utils::maskForLog(debug);
            return false;
        }
        RTC_LOG(LS_INFO) << "send adjust time success";
    }
    RTC_LOG(LS_INFO) << "get max msg id success,msgId:" << reply.maxId << ","
                     << "roomStartTs:" << startTs;
    return true;
}

bool MediaInfoSender::start(bool pingOnly) {
    if (sendThread_.joinable()) return true;
    if (!getMaxMsgId()) {
        RTC_LOG(LS_WARNING) << "getMaxMsgId failed,try again";
        if (!getMaxMsgId()) {
            RTC_LOG(LS_ERROR) << "getMaxMsgId failed again init failed";
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Messages still queued from before carry ids of an earlier numbering:
        // they go out again, in order, under ids that follow the store's.
        std::deque<Entry> queued;
        for (Entry& e : m_sendDataList) queued.push_back(std::move(e));
        for (Entry& e : m_tempDataList) queued.push_back(std::move(e));
        m_sendDataList.clear();
        m_tempDataList = std::move(queued);
        const uint32_t offsetNow = offsetLocked(clock_.monotonicMs());
        for (Entry& e : m_tempDataList) {
            e.id = ++m_maxMsgId;
            if (!e.timed) e.offset = offsetNow;
            e.timed = true;
        }
        if (!m_tempDataList.empty())
            RTC_LOG(LS_INFO) << "renumbered " << m_tempDataList.size() << " queued messages up to " << m_maxMsgId;
        pingOnly_ = pingOnly;
        sendMaxMsgId_ = m_tempDataList.empty() ? m_maxMsgId : m_tempDataList.front().id - 1;
    }
    running_ = true;
    const uint32_t t0 = clock_.elapsedMs();  // the timers start with start()
    sendThread_ = std::thread([this, t0] { sendThread(t0); });
    httpThread_ = std::thread([this] { httpThread(); });
    return true;
}

void MediaInfoSender::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        RTC_LOG(LS_INFO) << "m_sendDataList size:" << m_sendDataList.size()
                         << ",m_tempDataList size:" << m_tempDataList.size();
    }
    if (!sendThread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        running_ = false;
    }
    pauseCv_.notify_all();
    sendThread_.join();
    if (httpThread_.joinable()) httpThread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sendFunc_ = nullptr;
    }
    RTC_LOG(LS_INFO) << "MediaInfoSender::stop success";
}

int MediaInfoSender::sendMediaSideInfo(const unsigned char* bytes, int length, bool, bool) {
    if (length < 0 || (length > 0 && !bytes)) length = 0;
    const uint32_t begin = clock_.monotonicMs();
    std::string data(reinterpret_cast<const char*>(bytes ? bytes : reinterpret_cast<const unsigned char*>("")),
                     static_cast<size_t>(length));
    RTC_LOG(LS_INFO) << "[send data] send media info:" << logText(data);
    const bool tooLong = length > 1024;
    if (tooLong) RTC_LOG(LS_ERROR) << "MediaSideInfo is too long, dataLen:" << length;
    if (length > static_cast<int>(kMaxInBandLength))
        RTC_LOG(LS_WARNING) << "MediaSideInfo goes through the message store only, dataLen:" << length;
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t now = clock_.monotonicMs();
        id = ++m_maxMsgId;
        m_tempDataList.push_back(Entry{id, offsetLocked(now), std::move(data), timeBaseSet_});
        const uint32_t elapsed = clock_.elapsedMs();
        if (lastFlushTime_ != 0 && uint32_t(elapsed - lastFlushTime_) > 200) flushNow_ = true;
        RTC_LOG(LS_INFO) << "sendMediaSideInfo diff time:" << uint32_t(clock_.monotonicMs() - begin)
                         << ",m_tempDataList size:" << m_tempDataList.size()
                         << ",server time:" << startTs_ + offsetLocked(now);
    }
    if (tooLong) warn(10001, "MediaSideInfo is too long");
    return static_cast<int>(id);
}

void MediaInfoSender::setSideInfoSendFunc(SendFunc func) {
    std::lock_guard<std::mutex> lock(mutex_);
    sendFunc_ = std::move(func);
}

int MediaInfoSender::getSendDataListSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(m_sendDataList.size());
}

uint32_t MediaInfoSender::currentOffset() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offsetLocked(clock_.monotonicMs());
}

uint64_t MediaInfoSender::roomStartTs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return startTs_;
}

uint32_t MediaInfoSender::sendMaxMsgId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sendMaxMsgId_;
}

void MediaInfoSender::sendThread(uint32_t t0) {
    RTC_LOG(LS_INFO) << "media info send thread has start";
    uint32_t pingLog = t0, resend = t0, flush = t0, time = t0;
    while (running_) {
        const uint32_t t = clock_.elapsedMs();
        const yalo::RoomConfig& config = yalo::engineRoomConfig();
        if (uint32_t(t - pingLog) > 1000) {
            RTC_LOG(LS_INFO) << "[send ping] m_maxMsgId = " << [this] {
                std::lock_guard<std::mutex> lock(mutex_);
                return m_maxMsgId;
            }();
            pingLog = t;
        }
        if (uint32_t(t - resend) > (config.roomMode == yalo::RTMP ? 1000u : 100u)) {
            resendOrPing();
            resend = t;
        }
        if (uint32_t(t - flush) > 200 || flushNow_) {
            flushTempData();
            flush = t;
            flushNow_ = false;
        }
        if (!config.bSkipTimeRecord && uint32_t(t - time) > 1000) {
            sendTime();
            time = t;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    RTC_LOG(LS_INFO) << "send thread has quit";
}

void MediaInfoSender::flushTempData() {
    const bool newType = yalo::engineRoomConfig().bNewMediaSideType;
    std::string packet;
    bool moved = false;
    uint32_t highest = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (m_tempDataList.empty()) return;
        RTC_LOG(LS_INFO) << "m_tempDataList.size: " << m_tempDataList.size() << ",sendMaxMsgId: " << sendMaxMsgId_;
        while (!m_tempDataList.empty()) {
            Entry e = std::move(m_tempDataList.front());
            m_tempDataList.pop_front();
            // A message too long for a record goes through the store only.
            appendDataRecord(packet, e.id, e.bytes.data(), e.bytes.size(), newType);
            highest = e.id;
            moved = true;
            m_sendDataList.push_back(std::move(e));
        }
    }
    if (!moved) return;
    sendPacket(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<int>(packet.size()));
    std::lock_guard<std::mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "SendMediaSideInfo success,sendMaxMsgId:" << highest
                     << ",server time:" << startTs_ + offsetLocked(clock_.monotonicMs());
    primed_ = true;
    sendMaxMsgId_ = highest;
    lastFlushTime_ = clock_.elapsedMs();
    if (lastFlushTime_ == 0) lastFlushTime_ = 1;  // 0 means "never flushed"
}

void MediaInfoSender::resendOrPing() {
    const bool newType = yalo::engineRoomConfig().bNewMediaSideType;
    std::string packet;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (primed_ && (m_sendDataList.empty() || pingOnly_)) {
            packet = pingPacket(sendMaxMsgId_, newType);
        } else {
            for (const Entry& e : m_sendDataList) appendDataRecord(packet, e.id, e.bytes.data(), e.bytes.size(), newType);
            if (packet.empty() && !m_sendDataList.empty()) {
                // Only store-only messages wait: announce their ids.
                packet = pingPacket(m_sendDataList.back().id, newType);
            }
        }
    }
    sendPacket(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<int>(packet.size()));
    std::lock_guard<std::mutex> lock(mutex_);
    primed_ = true;
}

void MediaInfoSender::sendTime() {
    std::string packet;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t offset = offsetLocked(clock_.monotonicMs());
        packet = timePacket(sendMaxMsgId_, offset, startTs_, clock_.wallMs());
        RTC_LOG(LS_INFO) << "[sendTime] send adjust timeStamp: " << offset << ",server time: " << startTs_ + offset
                         << " ,maxMsgId = " << sendMaxMsgId_;
    }
    sendPacket(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<int>(packet.size()));
}

void MediaInfoSender::sendPacket(const unsigned char* bytes, int length) {
    if (length <= 0) return;
    SendFunc func;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        func = sendFunc_;
    }
    if (func) {
        func(bytes, length);
        return;
    }
    // Without an installed carrier the ZEGO SDK carries the packet in room
    // modes RTC and RTC_RTMP (it sends nothing while it publishes nothing); in
    // the other modes the packet is dropped (the store still gets the messages).
    const yalo::RoomMode mode = yalo::engineRoomConfig().roomMode;
    if (mode == yalo::RTC || mode == yalo::RTC_RTMP) ZEGO::MEDIASIDEINFO::SendMediaSideInfo(bytes, length, false, 0);
}

void MediaInfoSender::httpThread() {
    RTC_LOG(LS_INFO) << "http thread has start";
    while (running_) {
        postMsgList();
        pause(10);
    }
    RTC_LOG(LS_INFO) << "http thread has quit";
}

void MediaInfoSender::postMsgList() {
    const uint32_t t0 = clock_.monotonicMs();
    std::string json;
    uint32_t lastPostedId = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (m_sendDataList.empty()) return;
        std::vector<StoreMessage> batch;
        for (const Entry& e : m_sendDataList) {
            RTC_LOG(LS_INFO) << "append to msg list:" << logText(e.bytes);
            batch.push_back(StoreMessage{e.id, e.offset, e.bytes});
            lastPostedId = e.id;
            if (batch.size() == kMaxPostMessages) {
                RTC_LOG(LS_WARNING) << "SendListNum is too large: " << kMaxPostMessages;
                break;
            }
        }
        json = addMsgJson(batch);
    }
    const StoreIdentity who = StoreIdentity::current();
    const std::string url = who.server + addMsgPath(who);
    RTC_LOG(LS_INFO) << "post msg list url:" << Utils::maskForLog(url);
    const std::string body = addMsgBody(json);
    const uint32_t t1 = clock_.monotonicMs();
    std::string response, debug;
    int status = 0;
    const int rc = HttpHelper::postForm(url, body, response, status, &debug);
    bool ok = false;
    if (rc != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "post msg list to server error,httpStatus:" << status << ", ret:" << rc;
        RTC_LOG(LS_ERROR) << "debug_info :" << Utils::maskForLog(debug);
    } else {
        int errNo = 0;
        ReplyStatus s = parseAddMsgReply(response, errNo);
        if (s == ReplyStatus::Ok) {
            ok = true;
        } else if (s == ReplyStatus::ErrNo) {
            RTC_LOG(LS_ERROR) << "post msg list to server is not 0,errNo:" << errNo;
        } else {
            RTC_LOG(LS_ERROR) << replyStatusText(s) << Utils::maskForLog(response);
        }
    }
    if (ok) {
        const uint32_t spent = clock_.monotonicMs() - t1;
        RTC_LOG(LS_INFO) << "post msg list to server, response: " << Utils::maskForLog(response)
                         << "send server consume time: " << spent;
        if (spent > 1000) {
            RTC_LOG(LS_ERROR) << "debug_info :" << Utils::maskForLog(debug);
            Utils::exchangeReportFlag(true);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        size_t removed = 0;
        while (!m_sendDataList.empty() && m_sendDataList.front().id <= lastPostedId) {
            m_sendDataList.pop_front();
            if (++removed == kMaxPostMessages) {
                RTC_LOG(LS_WARNING) << "delete SendListNum is too large: " << kMaxPostMessages;
                break;
            }
        }
        return;
    }
    size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size = m_sendDataList.size();
    }
    if (size > 50) {
        RTC_LOG(LS_ERROR) << "the list size of send to server is too long , listSize:" << size;
        warn(10002, "msg list is too long");
    }
    if (uint32_t(clock_.monotonicMs() - t0) < 50) pause(failurePauseMs_);
}

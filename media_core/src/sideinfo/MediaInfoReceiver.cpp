#include "MediaInfoReceiver.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "HttpHelper.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/logging.h"

using namespace yalo::sideinfo;

namespace {

// Packets waiting for the parsing thread; more are dropped.
constexpr size_t kMaxQueuedPackets = 4096;
constexpr uint32_t kSilenceMs = 20000;
// Ids further ahead than this are taken for garbage: no placeholders are
// made for them (a broken packet must not fill the memory).
constexpr uint32_t kMaxGap = 100000;

std::string logText(const uint8_t* bytes, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), length < 256 ? length : 256);
}

}  // namespace

MediaInfoReceiver::MediaInfoReceiver() : MediaInfoReceiver(SideInfoClock::system()) {}

MediaInfoReceiver::MediaInfoReceiver(SideInfoClock clock) : clock_(std::move(clock)) {}

MediaInfoReceiver::~MediaInfoReceiver() { stop(); }

MediaInfoReceiver* GetMediaInfoReceiver() {
    static MediaInfoReceiver* receiver = new MediaInfoReceiver();
    return receiver;
}

void MediaInfoReceiver::pause(int ms) {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    pauseCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !httpRunning_.load(); });
}

void MediaInfoReceiver::resetLocked() {
    lastContinue_ = 0;
    lastMaxMsgId_ = 0;
    pending_.clear();
    pendingBytes_ = 0;
}

void MediaInfoReceiver::setPendingBounds(size_t maxIds, size_t maxBytes) {
    maxPendingIds_ = maxIds ? maxIds : 1;
    maxPendingBytes_ = maxBytes;
}

void MediaInfoReceiver::notePeaksLocked() {
    if (pending_.size() > peakPendingIds_) peakPendingIds_ = pending_.size();
    if (pendingBytes_ > peakPendingBytes_) peakPendingBytes_ = pendingBytes_;
}

void MediaInfoReceiver::logGivenUp(uint64_t dropped, uint32_t first, uint32_t last) {
    if (!dropped) return;
    droppedIds_ += dropped;
    RTC_LOG(LS_WARNING) << "side info: " << dropped << " pending ids given up beyond the bound (" << first << ".."
                        << last << "), " << droppedIds_.load() << " in all";
}

void MediaInfoReceiver::trimPendingLocked(size_t room, std::vector<Delivery>& out, GivenUp* givenUp) {
    const size_t maxIds = maxPendingIds_;
    const size_t maxBytes = maxPendingBytes_;
    uint64_t dropped = 0;
    uint32_t first = 0, last = 0;
    while (!pending_.empty() && (pending_.size() + room > maxIds || pendingBytes_ > maxBytes)) {
        RecvNode& node = pending_.front();
        if (node.filled) {
            // Everything before it is given up; it goes out in its turn.
            out.push_back(Delivery{node.text, std::string(reinterpret_cast<const char*>(node.bytes.get()), node.length),
                                   node.msgId});
            pendingBytes_ -= node.length;
        } else {
            if (!dropped) first = node.msgId;
            last = node.msgId;
            ++dropped;
        }
        lastContinue_ = node.msgId;
        pending_.pop_front();
        // Held messages right behind it follow at once.
        while (!pending_.empty() && pending_.front().filled && pending_.front().msgId == lastContinue_ + 1) {
            RecvNode& next = pending_.front();
            out.push_back(Delivery{next.text, std::string(reinterpret_cast<const char*>(next.bytes.get()), next.length),
                                   next.msgId});
            pendingBytes_ -= next.length;
            lastContinue_ = next.msgId;
            pending_.pop_front();
        }
    }
    if (!dropped) return;
    if (givenUp) {
        if (!givenUp->count) givenUp->first = first;
        givenUp->count += dropped;
        givenUp->last = last;
    } else {
        logGivenUp(dropped, first, last);
    }
}

void MediaInfoReceiver::start(Callback callback) {
    std::lock_guard<std::mutex> life(lifecycleMutex_);
    RTC_LOG(LS_INFO) << " MediaInfoReceiver::start";
    if (httpRunning_) {
        RTC_LOG(LS_INFO) << " MediaInfoReceiver::start httpRunning is true";
        return;
    }
    {
        std::lock_guard<std::mutex> lock(orderMutex_);
        resetLocked();
    }
    {
        std::lock_guard<std::mutex> lock(userMutex_);
        currentUser_ = "0";
    }
    {
        std::lock_guard<std::mutex> lock(timesMutex_);
        userTimes_.clear();
    }
    armTime_ = 0;
    checkArmed_ = false;
    if (callback) callback_ = std::move(callback);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        RTC_LOG(LS_INFO) << " MediaInfoReceiver::start clear media info pkts";
        queue_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        httpRunning_ = true;
    }
    RTC_LOG(LS_INFO) << " MediaInfoReceiver::start create httpThread";
    httpThread_ = std::thread([this] { checkRecvList(); });
    RTC_LOG(LS_INFO) << " MediaInfoReceiver::start create m_media_info_thread";
    m_media_info_thread = std::thread([this] { mediaInfoThread(); });
    RTC_LOG(LS_INFO) << " MediaInfoReceiver::start finished";
}

void MediaInfoReceiver::stop() {
    std::lock_guard<std::mutex> life(lifecycleMutex_);
    RTC_LOG(LS_INFO) << " MediaInfoReceiver::stop";
    if (!httpRunning_) {
        RTC_LOG(LS_INFO) << " MediaInfoReceiver::stop httpRunning is false";
        return;
    }
    RTC_LOG(LS_INFO) << " MediaInfoReceiver::stop destory httpThread";
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        httpRunning_ = false;
    }
    pauseCv_.notify_all();
    if (httpThread_.joinable()) httpThread_.join();
    RTC_LOG(LS_INFO) << " MediaInfoReceiver::stop destory m_media_info_thread";
    if (m_media_info_thread.joinable()) m_media_info_thread.join();
    {
        std::lock_guard<std::mutex> lock(orderMutex_);
        resetLocked();
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(timesMutex_);
        userTimes_.clear();
    }
    armTime_ = 0;
    checkArmed_ = false;
    RTC_LOG(LS_INFO) << " MediaInfoReceiver::stop finished";
}

void MediaInfoReceiver::onMediaSideInfo(const char* streamId, const unsigned char* bytes, int length) {
    if (!httpRunning_ || length <= 0 || !bytes) return;
    auto node = std::make_shared<RecvNode>();
    node->length = static_cast<uint32_t>(length);
    node->bytes.reset(new uint8_t[length]);
    std::memcpy(node->bytes.get(), bytes, length);
    node->text = streamId ? streamId : "";
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (queue_.size() >= kMaxQueuedPackets) return;
    queue_.push_back(std::move(node));
}

void MediaInfoReceiver::startCheckMediaInfo(bool streamState) {
    RTC_LOG(LS_INFO) << "startCheckMediaInfo, streamState:" << streamState;
    if (streamState) {
        armTime_ = clock_.monotonicMs();
        checkArmed_ = true;
    } else {
        armTime_ = 0;
        checkArmed_ = false;
    }
}

uint32_t MediaInfoReceiver::getCurrentTimestamp(const std::string& user) {
    std::lock_guard<std::mutex> lock(timesMutex_);
    auto it = userTimes_.find(user);
    return it == userTimes_.end() ? 0 : it->second;
}

void MediaInfoReceiver::mediaInfoThread() {
    while (httpRunning_) {
        std::shared_ptr<RecvNode> node;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (!queue_.empty()) {
                node = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (node) {
            parseMediaInfo(node->text, node->bytes.get(), node->length);
        } else {
            pause(50);
        }
    }
}

void MediaInfoReceiver::extendPendingLocked(uint32_t id, std::vector<Delivery>& out) {
    if (id - lastMaxMsgId_ > kMaxGap) {
        RTC_LOG(LS_ERROR) << "msg id too far ahead, msgId:" << id << ",last max:" << lastMaxMsgId_;
        return;
    }
    const size_t maxIds = maxPendingIds_;
    uint32_t from = lastMaxMsgId_ + 1;
    const size_t gap = id - lastMaxMsgId_;
    GivenUp givenUp;
    if (gap >= maxIds) {
        // Only the newest ids fit: every pending one is older.
        trimPendingLocked(maxIds, out, &givenUp);
        const uint32_t skipFrom = from;
        from = id - static_cast<uint32_t>(maxIds) + 1;
        if (from != skipFrom) {
            if (!givenUp.count) givenUp.first = skipFrom;
            givenUp.count += static_cast<uint32_t>(from - skipFrom);
            givenUp.last = from - 1;
        }
        lastContinue_ = from - 1;
    } else {
        trimPendingLocked(gap, out, &givenUp);
    }
    logGivenUp(givenUp.count, givenUp.first, givenUp.last);
    for (uint32_t next = from; next <= id && next != 0; ++next) {
        RecvNode n;
        n.msgId = next;
        pending_.push_back(std::move(n));
    }
    notePeaksLocked();
    lastMaxMsgId_ = id;
    RTC_LOG(LS_INFO) << "set lastMaxMsgId : " << id;
}

void MediaInfoReceiver::noteKnownIdLocked(uint32_t id, std::vector<Delivery>& out) {
    const uint32_t last = lastMaxMsgId_;
    if (last == 0) {
        lastContinue_ = id;
        lastMaxMsgId_ = id;
        if (id != 0) RTC_LOG(LS_INFO) << "set lastMaxMsgId : " << id;
        return;
    }
    if (id != last) {
        RTC_LOG(LS_INFO) << "ping ,msgId:" << id << ",last msgId:" << last;
        if (id > last) extendPendingLocked(id, out);
    }
}

void MediaInfoReceiver::parseMediaInfo(const std::string& streamId, const uint8_t* bytes, size_t length) {
    if (checkArmed_) {
        armTime_ = clock_.monotonicMs();
        checkArmed_ = false;
    }
    const ParsedPacket p = parsePacket(bytes, length);
    const std::string user = userPartOf(streamId);
    switch (p.kind) {
        case ParsedPacket::Data: {
            {
                std::lock_guard<std::mutex> lock(userMutex_);
                currentUser_ = user;
            }
            std::unique_lock<std::mutex> lock(orderMutex_);
            std::vector<Delivery> out;
            for (const DataRecord& r : p.records) {
                if (r.length > kRecordBufferSize) {
                    // Never copied: the store fetch brings the message.
                    RTC_LOG(LS_WARNING) << "record too long, msgId:" << r.id << ",dataLen:" << r.length;
                    if (lastContinue_ != 0) noteKnownIdLocked(r.id, out);
                    continue;
                }
                processLocked(user, r.id, bytes + r.position, r.length, out);
            }
            deliver(lock, out);
            return;
        }
        case ParsedPacket::Time:
            if (p.type == kTime) {
                std::lock_guard<std::mutex> lock(timesMutex_);
                userTimes_[user] = p.offset;
            }
            RTC_LOG(LS_INFO) << "type: " << p.type << "[recv time] receive offset timestamp: " << p.offset
                             << ",serverTimeStamp:" << p.serverSeconds << " , msgId = " << p.id;
            return;
        case ParsedPacket::Ping: {
            const uint32_t now = clock_.elapsedMs();
            if (uint32_t(now - pingLogTime_.load()) > 1000) {
                RTC_LOG(LS_INFO) << "[recv ping]msgId =" << p.id << ",last msgId:" << lastMaxMsgId_;
                pingLogTime_ = now;
            }
            std::unique_lock<std::mutex> lock(orderMutex_);
            std::vector<Delivery> out;
            noteKnownIdLocked(p.id, out);
            deliver(lock, out);
            return;
        }
        case ParsedPacket::Unknown:
            RTC_LOG(LS_WARNING) << "except media info,msgid:" << p.id << " type:" << p.type << " dataLen:" << length;
            return;
        case ParsedPacket::Invalid:
            RTC_LOG(LS_ERROR) << "data length error:" << length << " type:" << p.type;
            return;
    }
}

void MediaInfoReceiver::processMsg(const std::string& user, uint32_t msgId, const uint8_t* bytes, size_t length) {
    std::unique_lock<std::mutex> lock(orderMutex_);
    std::vector<Delivery> out;
    processLocked(user, msgId, bytes, length, out);
    deliver(lock, out);
}

void MediaInfoReceiver::processLocked(const std::string& user, uint32_t id, const uint8_t* bytes, size_t length,
                                      std::vector<Delivery>& out) {
    uint32_t c = lastContinue_;
    uint32_t l = lastMaxMsgId_;
    RTC_LOG(LS_INFO) << "processMsg msgId:" << id << ",dataLen:" << length << ",msg:" << logText(bytes, length)
                     << ",lastContinue:" << c << ",last max:" << l;
    auto take = [&](uint32_t msgId, const uint8_t* b, size_t n) {
        out.push_back(Delivery{user, std::string(reinterpret_cast<const char*>(b), n), msgId});
    };
    if (c == 0) {
        lastContinue_ = id;
        lastMaxMsgId_ = id;
        RTC_LOG(LS_INFO) << "set lastMaxMsgId : " << id;
        take(id, bytes, length);
        return;
    }
    if (id == c + 1) {
        RTC_LOG(LS_INFO) << "post msgId:" << id << "     msg:" << logText(bytes, length);
        take(id, bytes, length);
        c = id;
        lastContinue_ = c;
        if (l < id) {
            lastMaxMsgId_ = id;
            l = id;
            RTC_LOG(LS_INFO) << "set lastMaxMsgId : " << id;
        }
        while (!pending_.empty()) {
            RecvNode& node = pending_.front();
            if (node.msgId == c) {
                if (node.filled) pendingBytes_ -= node.length;
                pending_.pop_front();
                continue;
            }
            if (node.msgId != c + 1) {
                RTC_LOG(LS_ERROR) << "error msg id:" << node.msgId << ",lastContinue:" << c << ",max:" << l;
                break;
            }
            if (!node.filled) break;
            RTC_LOG(LS_INFO) << "post msgId:" << node.msgId << "     msg:" << logText(node.bytes.get(), node.length);
            out.push_back(Delivery{node.text, std::string(reinterpret_cast<const char*>(node.bytes.get()), node.length),
                                   node.msgId});
            pendingBytes_ -= node.length;
            c = node.msgId;
            lastContinue_ = c;
            if (c > l) RTC_LOG(LS_ERROR) << "post msgId:" << c << " beyond max:" << l;
            pending_.pop_front();
        }
        return;
    }
    if (id <= c) {
        RTC_LOG(LS_ERROR) << "discard msg,msgId:" << id << ",lastContinue:" << c << ",lastmax:" << l;
        return;
    }
    if (id > l) {
        extendPendingLocked(id, out);
        return;
    }
    for (RecvNode& node : pending_) {
        if (node.msgId == id && !node.filled) {
            node.length = static_cast<uint32_t>(length);
            node.bytes.reset(new uint8_t[length ? length : 1]);
            if (length) std::memcpy(node.bytes.get(), bytes, length);
            node.text = user;
            node.filled = true;
            pendingBytes_ += length;
            notePeaksLocked();
            trimPendingLocked(0, out);
            break;
        }
    }
}

void MediaInfoReceiver::deliver(std::unique_lock<std::mutex>& orderLock, std::vector<Delivery>& out) {
    if (out.empty()) return;
    // Taken before the order lock is let go, so that deliveries of the two
    // threads keep the order in which they were decided.
    std::lock_guard<std::mutex> delivery(deliveryMutex_);
    orderLock.unlock();
    yalo::RoomEventHandler* handler = yalo::engineRoomConfig().eventHandler;
    if (!handler) return;
    for (const Delivery& d : out)
        handler->onMediaInfo(d.user.c_str(), d.bytes.data(), static_cast<int>(d.bytes.size()), static_cast<int>(d.id));
}

void MediaInfoReceiver::checkRecvList() {
    while (httpRunning_) {
        if (checkArmed_ && uint32_t(clock_.monotonicMs() - armTime_) > kSilenceMs) {
            std::string user;
            {
                std::lock_guard<std::mutex> lock(userMutex_);
                user = currentUser_;
            }
            if (callback_) callback_(-1, user);
            armTime_ = 0;
            checkArmed_ = false;
        }
        const uint32_t c = lastContinue_;
        const uint32_t l = lastMaxMsgId_;
        if (l == c) {
            pause(10);
            continue;
        }
        const StoreIdentity who = StoreIdentity::current();
        const std::string url = who.server + pullMsgPath(who, c + 1, l);
        RTC_LOG(LS_INFO) << "get msg from http:" << Utils::maskForLog(url);
        const uint32_t t0 = clock_.monotonicMs();
        std::string response, peer, debug;
        int status = 0;
        const int rc = HttpHelper::get(url, response, status, peer, &debug);
        bool failed = false;
        std::vector<PulledMessage> messages;
        if (rc != 0 || status != 200) {
            RTC_LOG(LS_ERROR) << "get msg from http error,httpStatus:" << status << ", ret:" << rc
                              << ",parseIp:" << peer;
            RTC_LOG(LS_ERROR) << "debug_info :" << Utils::maskForLog(debug);
            failed = true;
        } else {
            int errNo = 0;
            ReplyStatus s = parsePullReply(response, messages, errNo);
            if (s == ReplyStatus::ErrNo) {
                RTC_LOG(LS_ERROR) << "get msg from http,errNo is not 0,errNo:" << errNo;
                failed = true;
            } else if (s != ReplyStatus::Ok) {
                RTC_LOG(LS_ERROR) << replyStatusText(s) << Utils::maskForLog(response);
                failed = true;
            }
        }
        if (failed) {
            // A failure that came back at once: pause before asking again.
            if (uint32_t(clock_.monotonicMs() - t0) < 50) pause(failurePauseMs_);
            pause(10);
            continue;
        }
        for (const PulledMessage& m : messages) {
            if (!m.decoded) {
                RTC_LOG(LS_ERROR) << "parse msg contend failed";
                continue;
            }
            if (m.data.size() > 2048) RTC_LOG(LS_WARNING) << "data is too long, dataLen:" << m.data.size();
            std::string user;
            {
                std::lock_guard<std::mutex> lock(userMutex_);
                user = currentUser_;
            }
            processMsg(user, m.id, reinterpret_cast<const uint8_t*>(m.data.data()), m.data.size());
        }
        pause(10);
    }
    RTC_LOG(LS_INFO) << "check recv list thread has quit";
}

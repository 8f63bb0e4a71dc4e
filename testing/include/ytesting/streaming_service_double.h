#pragma once

#include "ytesting/service_double.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ytesting {

// The streaming service as the streaming engine's service client sees it, on a
// ServiceDouble: schedule ("/s3/yrtc/v2/edges", "/s3/yrtc/v2/origins"),
// signalling on an RTC node ("/signaling/push", "pull", "sendanswer",
// "stoppush", "stoppull", "switch"), live control ("/mcp/livestart",
// "livestop", "micstart", "micstop"), the message store ("/msgstore/maxmsgid",
// "setstartts", "addmsg", "pullmsg") and the report service ("/report/add").
// Faults go through the ServiceDouble on the same paths; a handler replaced
// with ServiceDouble::on wins.
class StreamingServiceDouble {
public:
    // Registers the routes on `service` (which must outlive this object).
    explicit StreamingServiceDouble(ServiceDouble& service);

    // Schedule reply body of a kind ("edges" or "origins"); default: an RTC
    // reply naming provider "yrtc" and one node at the double's own address.
    void setScheduleReply(const std::string& kind, const std::string& body);
    // A complete RTC schedule reply: the rtcInfo block {"sspCoName": provider}
    // enciphered with `key`; nodes as JSON array text; commonInfo as JSON text.
    std::string rtcScheduleReply(const std::string& provider, const std::string& key,
                                 const std::string& machineInfoJson, bool https,
                                 const std::string& commonInfoJson = "{}") const;
    // Base64 of the XXTEA cipher of `plain` under a 16-byte key (the plain
    // length travels as a trailing 32-bit word).
    static std::string encipher(const std::string& plain, const std::string& key);
    static std::string base64(const std::string& bytes);
    static std::string unbase64(const std::string& text);

    // Offer SDP returned by "/signaling/push" and "/signaling/pull".
    void setOfferSdp(const std::string& sdp);
    // Offers made per request instead (a media node in the test answers
    // them); `push` tells "/signaling/push" from "/signaling/pull". An empty
    // result gives an empty offer; errNo non-zero refuses the request.
    struct OfferReply {
        std::string sdp;
        int errNo = 0;
    };
    using OfferSource = std::function<OfferReply(bool push, const RecordedRequest& request)>;
    void setOfferSource(OfferSource source);
    // Every answer posted to "/signaling/sendanswer" (the "sdp" of its JSON
    // "sdp" field) goes here; a non-zero result is the reply's errNo.
    using AnswerSink = std::function<int(const std::string& answerSdp, const RecordedRequest& request)>;
    void setAnswerSink(AnswerSink sink);
    // Every "/signaling/switch" request's "switchType" ("u", "h", "s") goes
    // here; a non-zero result is the reply's errNo.
    using SwitchSink = std::function<int(const std::string& switchType, const RecordedRequest& request)>;
    void setSwitchSink(SwitchSink sink);

    // Message store. Messages are kept per room (the "roomId" of the query):
    // a room named in one of these calls has a store of its own; every other
    // room shares the default store (roomId ""). Replies carry maxId, startTs,
    // Ts and msgList both at the top level and inside "data", so clients that
    // read either form find them. setStoreErrNo makes every store reply carry
    // that errNo (0: normal answers); transport faults come from the
    // ServiceDouble's fault injection on the same paths.
    void setStoreTimes(int64_t maxId, int64_t startTs, int64_t ts, const std::string& roomId = {});
    int64_t storeStartTs(const std::string& roomId = {}) const;
    // Messages stored by "addmsg" (id -> data bytes) and their offsets.
    std::map<int64_t, std::string> storedMessages(const std::string& roomId = {}) const;
    std::map<int64_t, int64_t> storedOffsets(const std::string& roomId = {}) const;
    void storeMessage(int64_t id, const std::string& data, const std::string& roomId = {});
    // The store answers as if it never had this id.
    void forgetMessage(int64_t id, const std::string& roomId = {});
    // Decoded "addmsg" batches (ids per post), in arrival order.
    std::vector<std::vector<int64_t>> addBatches(const std::string& roomId = {}) const;
    void setStoreErrNo(int errNo);

private:
    Reply schedule(const RecordedRequest& r);
    Reply addMsg(const RecordedRequest& r);
    Reply pullMsg(const RecordedRequest& r);

    ServiceDouble& service_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> scheduleReplies_;
    std::string offer_;
    OfferSource offerSource_;
    AnswerSink answerSink_;
    SwitchSink switchSink_;
    Reply offerReply(bool push, const RecordedRequest& r);
    struct Room {
        int64_t maxId = 0;
        int64_t startTs = 1;
        int64_t ts = 1000;
        std::map<int64_t, std::string> store;
        std::map<int64_t, int64_t> offsets;
        std::set<int64_t> forgotten;
        std::vector<std::vector<int64_t>> batches;
    };
    // The room of a request (under mutex_).
    Room& roomOf(const RecordedRequest& r);
    const Room* findRoom(const std::string& roomId) const;
    std::map<std::string, Room> rooms_;
    int errNo_ = 0;
};

}  // namespace ytesting

#include "ytesting/streaming_service_double.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sstream>

namespace ytesting {

namespace {

const char* kDefaultOffer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=ice-ufrag:SrvU\r\na=ice-pwd:ServerIcePassword0123456\r\na=rtpmap:111 opus/48000/2\r\n"
    "a=ssrc:1001 cname:x\r\nm=video 9 UDP/TLS/RTP/SAVPF 102 103\r\na=rtpmap:102 H264/90000\r\n"
    "a=rtpmap:103 rtx/90000\r\na=ssrc-group:FID 2001 2002\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host\r\n";

void xxteaEncipher(std::vector<uint32_t>& v, const uint32_t k[4]) {
    const uint32_t delta = 0x9e3779b9;
    size_t n = v.size();
    uint32_t rounds = 6 + 52 / static_cast<uint32_t>(n);
    uint32_t sum = 0, z = v[n - 1], y;
    while (rounds-- > 0) {
        sum += delta;
        uint32_t e = (sum >> 2) & 3;
        size_t p;
        for (p = 0; p < n - 1; ++p) {
            y = v[p + 1];
            v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
            z = v[p];
        }
        y = v[0];
        v[n - 1] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
        z = v[n - 1];
    }
}

std::string json(const Poco::JSON::Object& o) {
    std::ostringstream s;
    o.stringify(s);
    return s.str();
}

int64_t queryInt(const RecordedRequest& r, const std::string& key, int64_t def) {
    std::string v = r.queryValue(key);
    return v.empty() ? def : std::stoll(v);
}

}  // namespace

std::string StreamingServiceDouble::encipher(const std::string& plain, const std::string& key) {
    std::vector<uint32_t> v((plain.size() + 3) / 4, 0);
    for (size_t i = 0; i < plain.size(); ++i)
        v[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(plain[i])) << ((i % 4) * 8);
    v.push_back(static_cast<uint32_t>(plain.size()));
    uint32_t k[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 16 && i < key.size(); ++i)
        k[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(key[i])) << ((i % 4) * 8);
    xxteaEncipher(v, k);
    std::string bytes;
    for (uint32_t w : v)
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((w >> (b * 8)) & 0xff));
    return base64(bytes);
}

std::string StreamingServiceDouble::base64(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder enc(out);
    enc.rdbuf()->setLineLength(0);
    enc << bytes;
    enc.close();
    return out.str();
}

std::string StreamingServiceDouble::unbase64(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder dec(in);
    std::string out((std::istreambuf_iterator<char>(dec)), std::istreambuf_iterator<char>());
    return out;
}

StreamingServiceDouble::StreamingServiceDouble(ServiceDouble& service) : service_(service), offer_(kDefaultOffer) {
    const std::string ok = "{\"errNo\":0}";
    service_.on("/s3/yrtc/v2/*", [this](const RecordedRequest& r) { return schedule(r); });
    service_.on("/signaling/push", [this](const RecordedRequest& r) { return offerReply(true, r); });
    service_.on("/signaling/pull", [this](const RecordedRequest& r) { return offerReply(false, r); });
    service_.on("/signaling/sendanswer", [this](const RecordedRequest& r) {
        AnswerSink sink;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sink = answerSink_;
        }
        int errNo = 0;
        if (sink) {
            // The body carries "sdp=" followed by a JSON object {"type","sdp"}.
            std::string text = r.formValue("sdp");
            const size_t at = r.body.find("sdp=");
            if (at != std::string::npos) {
                const size_t end = r.body.find("&appId=", at);
                text = r.body.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
            }
            std::string sdp;
            try {
                Poco::JSON::Parser parser;
                auto obj = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
                sdp = obj->optValue<std::string>("sdp", "");
            } catch (...) {
            }
            errNo = sink(sdp, r);
        }
        Poco::JSON::Object root;
        root.set("errNo", errNo);
        if (errNo != 0) root.set("errMsg", "answer refused");
        return Reply::json(json(root));
    });
    service_.on("/signaling/switch", [this](const RecordedRequest& r) {
        SwitchSink sink;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sink = switchSink_;
        }
        std::string type = r.formValue("switchType");
        const size_t at = r.body.find("switchType=");
        if (type.empty() && at != std::string::npos) type = r.body.substr(at + 11, r.body.find('&', at) - at - 11);
        const int errNo = sink ? sink(type, r) : 0;
        return Reply::json("{\"errNo\":" + std::to_string(errNo) + "}");
    });
    for (const char* p : {"/signaling/stoppush", "/signaling/stoppull",
                          "/mcp/livestart", "/mcp/livestop", "/mcp/micstart", "/mcp/micstop", "/report/add"})
        service_.on(p, Reply::json(ok));
    service_.on("/msgstore/maxmsgid", [this](const RecordedRequest& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Room& room = roomOf(r);
        Poco::JSON::Object data, root;
        for (Poco::JSON::Object* o : {&data, &root}) {
            o->set("maxId", room.maxId);
            o->set("startTs", room.startTs);
            o->set("Ts", room.ts);
        }
        root.set("errNo", errNo_);
        root.set("data", data);
        return Reply::json(json(root));
    });
    service_.on("/msgstore/setstartts", [this](const RecordedRequest& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (errNo_ == 0) roomOf(r).startTs = queryInt(r, "startTs", 0);
        return Reply::json("{\"errNo\":" + std::to_string(errNo_) + "}");
    });
    service_.on("/msgstore/addmsg", [this](const RecordedRequest& r) { return addMsg(r); });
    service_.on("/msgstore/pullmsg", [this](const RecordedRequest& r) { return pullMsg(r); });
}

Reply StreamingServiceDouble::schedule(const RecordedRequest& r) {
    std::string kind = r.path.substr(r.path.rfind('/') + 1);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scheduleReplies_.find(kind);
    if (it != scheduleReplies_.end()) return Reply::json(it->second);
    std::string cip = service_.baseUrl().substr(7);
    return Reply::json(rtcScheduleReply("yrtc", "Qm4!vT8pLx2$kWn9",
                                        "[{\"cip\":\"" + cip + "\",\"cip_in\":\"10.0.0.1\",\"mode\":\"m1\"}]", false));
}

std::string StreamingServiceDouble::rtcScheduleReply(const std::string& provider, const std::string& key,
                                                     const std::string& machineInfoJson, bool https,
                                                     const std::string& commonInfoJson) const {
    std::string rtcInfo = encipher("{\"sspCoName\":\"" + provider + "\"}", key);
    return "{\"errNo\":0,\"data\":{\"schedType\":{\"schedMode\":\"rtc\"},\"schedInfo\":{\"rtcInfo\":\"" + rtcInfo +
           "\",\"yrtcOption\":{\"https\":" + (https ? "true" : "false") + ",\"machineInfo\":" + machineInfoJson +
           "}},\"commonInfo\":" + commonInfoJson + "}}";
}

void StreamingServiceDouble::setScheduleReply(const std::string& kind, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduleReplies_[kind] = body;
}

void StreamingServiceDouble::setOfferSdp(const std::string& sdp) {
    std::lock_guard<std::mutex> lock(mutex_);
    offer_ = sdp;
}

void StreamingServiceDouble::setOfferSource(OfferSource source) {
    std::lock_guard<std::mutex> lock(mutex_);
    offerSource_ = std::move(source);
}

void StreamingServiceDouble::setAnswerSink(AnswerSink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerSink_ = std::move(sink);
}

void StreamingServiceDouble::setSwitchSink(SwitchSink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    switchSink_ = std::move(sink);
}

Reply StreamingServiceDouble::offerReply(bool push, const RecordedRequest& r) {
    OfferSource source;
    OfferReply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        source = offerSource_;
        reply.sdp = offer_;
    }
    if (source) reply = source(push, r);
    Poco::JSON::Object data, root;
    root.set("errNo", reply.errNo);
    if (reply.errNo != 0) {
        root.set("errMsg", "offer refused");
        return Reply::json(json(root));
    }
    data.set("sdp", reply.sdp);
    data.set("type", "offer");
    root.set("data", data);
    return Reply::json(json(root));
}

StreamingServiceDouble::Room& StreamingServiceDouble::roomOf(const RecordedRequest& r) {
    auto it = rooms_.find(r.queryValue("roomId"));
    return it != rooms_.end() ? it->second : rooms_[std::string()];
}

const StreamingServiceDouble::Room* StreamingServiceDouble::findRoom(const std::string& roomId) const {
    auto it = rooms_.find(roomId);
    return it == rooms_.end() ? nullptr : &it->second;
}

void StreamingServiceDouble::setStoreTimes(int64_t maxId, int64_t startTs, int64_t ts, const std::string& roomId) {
    std::lock_guard<std::mutex> lock(mutex_);
    Room& room = rooms_[roomId];
    room.maxId = maxId;
    room.startTs = startTs;
    room.ts = ts;
}

int64_t StreamingServiceDouble::storeStartTs(const std::string& roomId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Room* room = findRoom(roomId);
    return room ? room->startTs : Room().startTs;
}

std::map<int64_t, std::string> StreamingServiceDouble::storedMessages(const std::string& roomId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Room* room = findRoom(roomId);
    return room ? room->store : std::map<int64_t, std::string>();
}

std::map<int64_t, int64_t> StreamingServiceDouble::storedOffsets(const std::string& roomId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Room* room = findRoom(roomId);
    return room ? room->offsets : std::map<int64_t, int64_t>();
}

void StreamingServiceDouble::storeMessage(int64_t id, const std::string& data, const std::string& roomId) {
    std::lock_guard<std::mutex> lock(mutex_);
    Room& room = rooms_[roomId];
    room.store[id] = data;
    if (id > room.maxId) room.maxId = id;
}

void StreamingServiceDouble::forgetMessage(int64_t id, const std::string& roomId) {
    std::lock_guard<std::mutex> lock(mutex_);
    rooms_[roomId].forgotten.insert(id);
}

std::vector<std::vector<int64_t>> StreamingServiceDouble::addBatches(const std::string& roomId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Room* room = findRoom(roomId);
    return room ? room->batches : std::vector<std::vector<int64_t>>();
}

void StreamingServiceDouble::setStoreErrNo(int errNo) {
    std::lock_guard<std::mutex> lock(mutex_);
    errNo_ = errNo;
}

Reply StreamingServiceDouble::addMsg(const RecordedRequest& r) {
    const std::string prefix = "msgList=";
    if (r.body.compare(0, prefix.size(), prefix) != 0) return Reply::json("{\"errNo\":1}");
    try {
        Poco::JSON::Parser parser;
        auto list = parser.parse(unbase64(r.body.substr(prefix.size()))).extract<Poco::JSON::Array::Ptr>();
        std::lock_guard<std::mutex> lock(mutex_);
        if (errNo_ != 0) return Reply::json("{\"errNo\":" + std::to_string(errNo_) + "}");
        Room& room = roomOf(r);
        std::vector<int64_t> ids;
        for (size_t i = 0; i < list->size(); ++i) {
            auto m = list->getObject(static_cast<unsigned>(i));
            int64_t id = m->getValue<int64_t>("id");
            room.store[id] = unbase64(m->getValue<std::string>("data"));
            room.offsets[id] = m->getValue<int64_t>("offset");
            if (id > room.maxId) room.maxId = id;
            ids.push_back(id);
        }
        room.batches.push_back(ids);
    } catch (const std::exception&) {
        return Reply::json("{\"errNo\":2}");
    }
    return Reply::json("{\"errNo\":0}");
}

Reply StreamingServiceDouble::pullMsg(const RecordedRequest& r) {
    int64_t from = queryInt(r, "fromMsgId", 0);
    int64_t to = queryInt(r, "toMsgId", -1);
    std::lock_guard<std::mutex> lock(mutex_);
    const Room& room = roomOf(r);
    Poco::JSON::Array list;
    if (errNo_ == 0) {
        for (auto it = room.store.lower_bound(from); it != room.store.end() && it->first <= to; ++it) {
            if (room.forgotten.count(it->first)) continue;
            Poco::JSON::Object m;
            m.set("id", it->first);
            m.set("data", base64(it->second));
            list.add(m);
        }
    }
    Poco::JSON::Object data, root;
    for (Poco::JSON::Object* o : {&data, &root}) {
        o->set("maxId", room.maxId);
        o->set("msgList", list);
    }
    root.set("errNo", errNo_);
    root.set("data", data);
    return Reply::json(json(root));
}

}  // namespace ytesting

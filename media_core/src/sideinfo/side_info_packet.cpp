/*
 * Builds and reads the byte packets of the side-information channel, and the request paths, bodies
 * and replies of the message store. The packet builders append big-endian fields to a string, and
 * parsePacket undoes them with the matching readers, so a change of layout has to be made on both
 * sides. The store's reply readers share two steps: parseJson sorts out replies that are not an
 * object, then readErrNo decides whether the remaining fields are looked at. Apart from the system
 * clocks and StoreIdentity::current, which reads the engine's globals, results depend on the
 * arguments alone.
 */
#include "side_info_packet.h"

#include <json/json.h>

#include <chrono>
#include <memory>
#include <sstream>

#include "engine_room_config.h"
#include "platform_os/text.h"
#include "rtc_base/base64.h"
#include "rtc_base/byteorder.h"
#include "sdk_globals.h"

namespace yalo {
namespace sideinfo {
namespace {

// Keeps only the low 16 bits of v, so the caller has to bound the value first.
void put16(std::string& out, uint32_t v) {
    char b[2];
    // The bytes go through a small array and are appended with an explicit count, because a zero
    // byte would end a C string.
    rtc::SetBE16(b, static_cast<uint16_t>(v));
    out.append(b, 2);
}
void put32(std::string& out, uint32_t v) {
    char b[4];
    rtc::SetBE32(b, v);
    out.append(b, 4);
}
void put64(std::string& out, uint64_t v) {
    char b[8];
    rtc::SetBE64(b, v);
    out.append(b, 8);
}
// These readers check no bounds; parsePacket proves that enough bytes remain before each call.
uint32_t get16(const uint8_t* p) { return rtc::GetBE16(p); }
uint32_t get32(const uint8_t* p) { return rtc::GetBE32(p); }
uint64_t get64(const uint8_t* p) { return rtc::GetBE64(p); }

// Values go out percent-encoded: a room id, token or tag holding '&', '='
// or '#' cannot add or change a query field.
std::string identityQuery(const StoreIdentity& who) {
    using platform_os::percentEncode;
    return "?uid=" + std::to_string(who.uid) + "&roomId=" + percentEncode(who.roomId) +
           "&appId=" + percentEncode(who.appId) + "&token=" + percentEncode(who.token);
}
// Starts with '&', so it can only follow a query that is already open. An empty tag leaves the
// parameter out altogether.
std::string tagSuffix(const StoreIdentity& who) {
    return who.tag.empty() ? std::string() : "&tag=" + platform_os::percentEncode(who.tag);
}

// Parses a JSON reply; Null for the JSON null value.
ReplyStatus parseJson(const std::string& body, Json::Value& root) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return ReplyStatus::Unparsable;
    // Null is told apart from other non-objects because parseAddMsgReply takes it as success.
    if (root.isNull()) return ReplyStatus::Null;
    // Looking up a member by name is only valid on an object, so arrays, numbers and strings stop
    // here, before readErrNo.
    if (!root.isObject()) return ReplyStatus::BadValue;
    return ReplyStatus::Ok;
}

// errNo of an object reply: absent counts as 0, a non-integer is unreadable.
ReplyStatus readErrNo(const Json::Value& root, int& errNo) {
    const Json::Value& v = root["errNo"];
    if (v.isNull()) {
        errNo = 0;
        return ReplyStatus::Ok;
    }
    // errNo keeps the caller's value on this path.
    if (!v.isInt()) return ReplyStatus::BadValue;
    errNo = v.asInt();
    return errNo == 0 ? ReplyStatus::Ok : ReplyStatus::ErrNo;
}

}  // namespace

bool appendDataRecord(std::string& packet, uint32_t id, const void* bytes, size_t length, bool newType) {
    // A length of 65536 would be written as 0 by put16, and the reader would then take the message
    // bytes for the next record.
    if (length > kMaxInBandLength) return false;
    // Id 5 with 3 bytes of data gives the head 0x90000005, or 0xD0000005 with newType, then 0x0003
    // and the data: 9 bytes in all. Id bits above the low 28 are dropped so that they cannot alter
    // the type.
    put32(packet, ((newType ? uint32_t(kDataNew) : uint32_t(kData)) << 28) | (id & kIdMask));
    put16(packet, static_cast<uint32_t>(length));
    if (length) packet.append(static_cast<const char*>(bytes), length);
    return true;
}

std::string pingPacket(uint32_t sendMaxMsgId, bool newType) {
    std::string out;
    // The plain ping type is 0, so the masked id is already a full head word; the mark turns type
    // 0 into 4.
    put32(out, (sendMaxMsgId & kIdMask) | (newType ? kNewTypeMark : 0));
    put16(out, 0);
    return out;
}

std::string timePacket(uint32_t sendMaxMsgId, uint32_t offset, uint64_t startTs, uint64_t wallMs) {
    std::string out;
    put32(out, (uint32_t(kTime) << 28) | (sendMaxMsgId & kIdMask));
    put32(out, offset);
    // The sum is taken in 64 bits before the division: startTs 5000 and offset 65000 give 70
    // seconds.
    put32(out, static_cast<uint32_t>((startTs + offset) / 1000));
    put64(out, wallMs);
    return out;
}

ParsedPacket parsePacket(const uint8_t* bytes, size_t length) {
    ParsedPacket out;
    // Type and id stay 0 here, and 0 is also the plain ping type, so callers must go by kind and
    // not by type.
    if (!bytes || length < 4) return out;
    const uint32_t head = get32(bytes);
    out.type = head >> 28;
    out.id = head & kIdMask;
    switch (out.type) {
        case kData:
        case kDataNew: {
            size_t pos = 0;
            while (pos < length) {
                // pos is below length here, so the subtraction cannot wrap. An empty record still
                // moves pos on by 6 bytes, so the loop ends.
                if (length - pos < kDataHeadSize) {
                    // One bad record voids the whole packet: the records already read are dropped
                    // and kind stays Invalid.
                    out.records.clear();
                    return out;
                }
                DataRecord r;
                r.id = get32(bytes + pos) & kIdMask;
                r.length = get16(bytes + pos + 4);
                r.position = pos + kDataHeadSize;
                // At least 6 bytes were left, so position is at most length and the difference
                // cannot wrap; adding r.length to the position is never needed for the test.
                if (r.length > length - r.position) {
                    out.records.clear();
                    return out;
                }
                out.records.push_back(r);
                pos = r.position + r.length;
            }
            out.kind = ParsedPacket::Data;
            return out;
        }
        case kTime:
        case kTimeNew:
            // The exact size is what keeps the fixed reads up to byte 20 inside the packet.
            if (length != kTimeSize) return out;
            out.offset = get32(bytes + 4);
            out.serverSeconds = get32(bytes + 8);
            out.wallMs = get64(bytes + 12);
            out.kind = ParsedPacket::Time;
            return out;
        case kPing:
        case kPingNew:
            if (length != kPingSize) return out;
            out.kind = ParsedPacket::Ping;
            return out;
        default:
            out.kind = ParsedPacket::Unknown;
            return out;
    }
}

SideInfoClock SideInfoClock::system() {
    SideInfoClock c;
    auto steady = [] {
        // The cut to 32 bits wraps about every 49.7 days, so two readings should be compared by
        // unsigned subtraction, not by size.
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    c.monotonicMs = steady;
    c.elapsedMs = steady;
    c.wallMs = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    };
    return c;
}

// Builds a fresh copy on each call, so a later change of room or token shows only in an identity
// taken afterwards.
StoreIdentity StoreIdentity::current() {
    const RoomConfig& config = engineRoomConfig();
    StoreIdentity who;
    who.server = config.msgHttpServer;
    who.tag = config.tag;
    who.uid = sdkUserId.load();
    who.roomId = sdkRoomText;
    who.appId = sdkAppId;
    who.token = sdkToken;
    return who;
}

// Unlike the other three paths, this one carries no tag.
std::string maxMsgIdPath(const StoreIdentity& who) { return "/msgstore/maxmsgid" + identityQuery(who); }

std::string setStartTsPath(const StoreIdentity& who, uint64_t startTs) {
    return "/msgstore/setstartts" + identityQuery(who) + "&startTs=" + std::to_string(startTs) + tagSuffix(who);
}

std::string addMsgPath(const StoreIdentity& who) { return "/msgstore/addmsg" + identityQuery(who) + tagSuffix(who); }

std::string pullMsgPath(const StoreIdentity& who, uint32_t fromMsgId, uint32_t toMsgId) {
    return "/msgstore/pullmsg" + identityQuery(who) + "&fromMsgId=" + std::to_string(fromMsgId) +
           "&toMsgId=" + std::to_string(toMsgId) + tagSuffix(who);
}

std::string addMsgJson(const std::vector<StoreMessage>& messages) {
    Json::Value list(Json::arrayValue);
    for (const StoreMessage& m : messages) {
        Json::Value item(Json::objectValue);
        std::string b64;
        // Message bytes may be any values, including zero, which JSON text cannot hold directly,
        // hence Base64 for each message.
        rtc::Base64::EncodeFromArray(m.data.data(), m.data.size(), &b64);
        item["data"] = b64;
        item["id"] = Json::UInt(m.id);
        item["offset"] = Json::UInt(m.offset);
        list.append(item);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    return Json::writeString(builder, list);
}

// The message data is thus encoded twice, once inside the JSON and once with it. An empty array
// "[]" becomes "msgList=W10=".
std::string addMsgBody(const std::string& json) {
    std::string b64;
    rtc::Base64::EncodeFromArray(json.data(), json.size(), &b64);
    return "msgList=" + b64;
}

const char* replyStatusText(ReplyStatus status) {
    switch (status) {
        case ReplyStatus::Ok: return "ok";
        case ReplyStatus::Unparsable: return "parse json error,content:";
        case ReplyStatus::Null: return "json value is null";
        case ReplyStatus::BadValue: return "parse json error:";
        case ReplyStatus::ErrNo: return "errNo is not 0";
    }
    // Reached only by a value outside the enum.
    return "";
}

ReplyStatus parseMaxIdReply(const std::string& body, MaxIdReply& reply, int& errNo) {
    Json::Value root;
    ReplyStatus s = parseJson(body, root);
    if (s != ReplyStatus::Ok) return s;
    s = readErrNo(root, errNo);
    if (s != ReplyStatus::Ok) return s;
    const Json::Value& maxId = root["maxId"];
    const Json::Value& startTs = root["startTs"];
    const Json::Value& ts = root["Ts"];
    // All three types are checked before reply is written, so a failure leaves reply as it was. An
    // absent or null field passes and reads as 0: {"maxId":100} gives 100, 0 and 0.
    if (!maxId.isNull() && !maxId.isUInt()) return ReplyStatus::BadValue;
    if (!startTs.isNull() && !startTs.isUInt64()) return ReplyStatus::BadValue;
    if (!ts.isNull() && !ts.isUInt64()) return ReplyStatus::BadValue;
    reply.maxId = maxId.isNull() ? 0 : maxId.asUInt();
    reply.startTs = startTs.isNull() ? 0 : startTs.asUInt64();
    reply.ts = ts.isNull() ? 0 : ts.asUInt64();
    return ReplyStatus::Ok;
}

ReplyStatus parseAddMsgReply(const std::string& body, int& errNo) {
    Json::Value root;
    // Set before parsing, so errNo is 0 and not a stale value when the reply is null or cannot be
    // parsed.
    errNo = 0;
    ReplyStatus s = parseJson(body, root);
    if (s == ReplyStatus::Null) return ReplyStatus::Ok;
    if (s != ReplyStatus::Ok) return s;
    return readErrNo(root, errNo);
}

ReplyStatus parsePullReply(const std::string& body, std::vector<PulledMessage>& messages, int& errNo) {
    messages.clear();
    Json::Value root;
    ReplyStatus s = parseJson(body, root);
    if (s != ReplyStatus::Ok) return s;
    s = readErrNo(root, errNo);
    if (s != ReplyStatus::Ok) return s;
    const Json::Value& list = root["msgList"];
    // A reply without a list is a success with no messages.
    if (list.isNull()) return ReplyStatus::Ok;
    if (!list.isArray()) return ReplyStatus::BadValue;
    for (const Json::Value& item : list) {
        // The object test must come first, as the member lookups rely on it. A bad item ends the
        // read but leaves earlier messages in the vector, so its content counts only with Ok.
        if (!item.isObject() || !item["id"].isUInt() || !item["data"].isString()) return ReplyStatus::BadValue;
        PulledMessage m;
        m.id = item["id"].asUInt();
        const std::string text = item["data"].asString();
        size_t used = 0;
        // An empty text is an empty message; any other text must yield bytes.
        m.decoded = text.empty() ||
                    (rtc::Base64::DecodeFromArray(text.data(), text.size(), rtc::Base64::DO_LAX, &m.data, &used) &&
                     used > 0 && !m.data.empty());
        // Removes whatever a failed decode left behind. The message is still listed under its id,
        // so the caller can tell an undecodable message from an absent one.
        if (!m.decoded) m.data.clear();
        messages.push_back(std::move(m));
    }
    return ReplyStatus::Ok;
}

std::string userPartOf(const std::string& streamId) {
    size_t underscore = streamId.find('_');
    // Only the first underscore splits: "room9_host" gives "host", "a_b_c" gives "b_c", and an id
    // ending in its first underscore gives an empty string.
    return underscore == std::string::npos ? streamId : streamId.substr(underscore + 1);
}

}  // namespace sideinfo
}  // namespace yalo

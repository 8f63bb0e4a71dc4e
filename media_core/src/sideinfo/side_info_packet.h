// Side-information packets and the message store of a live room.
//
// A packet carries, big-endian: one or more data records back to back, or one
// ping record, or one time record. Every record starts with a head word whose
// top 4 bits are the record type and whose low 28 bits are a message id.
// The message store is an HTTP service that keeps every message of a room
// under its id; these helpers build its four requests and read its replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace yalo {
namespace sideinfo {

constexpr uint32_t kIdMask = 0x0FFFFFFFu;
// Bit 30 of the head word: the "new media side type" mark.
constexpr uint32_t kNewTypeMark = 0x40000000u;

enum RecordType : uint32_t {
    kPing = 0x0,
    kPingNew = 0x4,
    kData = 0x9,
    kTime = 0xA,
    kDataNew = 0xD,
    kTimeNew = 0xE,
};

// Longest message that fits a data record's 16-bit length field. Longer
// messages travel through the message store only.
constexpr size_t kMaxInBandLength = 65535;
// Longest in-band record a receiver takes; longer ones are never copied.
constexpr size_t kRecordBufferSize = 4096;
constexpr size_t kDataHeadSize = 6;
constexpr size_t kPingSize = 6;
constexpr size_t kTimeSize = 20;
// Messages per store post.
constexpr size_t kMaxPostMessages = 51;

// Appends one data record; false (nothing appended) when the message is
// longer than kMaxInBandLength.
bool appendDataRecord(std::string& packet, uint32_t id, const void* bytes, size_t length, bool newType);
std::string pingPacket(uint32_t sendMaxMsgId, bool newType);
// Time record: offset ms since the room start, the service time in whole
// seconds ((startTs + offset) / 1000) and the sender's wall clock.
std::string timePacket(uint32_t sendMaxMsgId, uint32_t offset, uint64_t startTs, uint64_t wallMs);

struct DataRecord {
    uint32_t id = 0;
    size_t position = 0;  // of the data inside the packet
    size_t length = 0;
};

struct ParsedPacket {
    enum Kind { Invalid, Unknown, Data, Time, Ping } kind = Invalid;
    uint32_t type = 0;
    uint32_t id = 0;  // first record's id (data) or the sender's highest id
    std::vector<DataRecord> records;
    uint32_t offset = 0;
    uint32_t serverSeconds = 0;
    uint64_t wallMs = 0;
};

// Reads a whole packet. Invalid: shorter than a head word, a record running
// past the end, bytes left after the last record, a ping or time record of
// the wrong size. Unknown: a head word of another type.
ParsedPacket parsePacket(const uint8_t* bytes, size_t length);

// The clocks of the sender and the receiver (tests inject their own).
struct SideInfoClock {
    std::function<uint32_t()> monotonicMs;  // process monotonic clock, mod 2^32
    std::function<uint32_t()> elapsedMs;    // elapsed-time clock of the threads' timers
    std::function<uint64_t()> wallMs;       // ms since the Unix epoch
    static SideInfoClock system();
};

// ---- message store ----

// Who asks: the query keys of every request, the store's address and tag.
struct StoreIdentity {
    std::string server;  // scheme and host, the paths are appended
    uint64_t uid = 0;
    std::string roomId;
    std::string appId;
    std::string token;
    std::string tag;
    // From the engine's current values and room configuration.
    static StoreIdentity current();
};

// Request paths with their queries (append to server).
std::string maxMsgIdPath(const StoreIdentity& who);
std::string setStartTsPath(const StoreIdentity& who, uint64_t startTs);
std::string addMsgPath(const StoreIdentity& who);
std::string pullMsgPath(const StoreIdentity& who, uint32_t fromMsgId, uint32_t toMsgId);

struct StoreMessage {
    uint32_t id = 0;
    uint32_t offset = 0;
    std::string data;
};
// The JSON text of a post: a tab-indented array of {data, id, offset}.
std::string addMsgJson(const std::vector<StoreMessage>& messages);
// "msgList=" + Base64 of the JSON text.
std::string addMsgBody(const std::string& json);

enum class ReplyStatus { Ok, Unparsable, Null, BadValue, ErrNo };
const char* replyStatusText(ReplyStatus status);

struct MaxIdReply {
    uint32_t maxId = 0;
    uint64_t startTs = 0;
    uint64_t ts = 0;
};
// errNo receives the reply's errNo when one was read.
ReplyStatus parseMaxIdReply(const std::string& body, MaxIdReply& reply, int& errNo);
// A null reply counts as success for a post.
ReplyStatus parseAddMsgReply(const std::string& body, int& errNo);

struct PulledMessage {
    uint32_t id = 0;
    bool decoded = false;  // false: data was not Base64
    std::string data;
};
ReplyStatus parsePullReply(const std::string& body, std::vector<PulledMessage>& messages, int& errNo);

// The user part of a stream id: the text after its first "_", or the whole id.
std::string userPartOf(const std::string& streamId);

}  // namespace sideinfo
}  // namespace yalo

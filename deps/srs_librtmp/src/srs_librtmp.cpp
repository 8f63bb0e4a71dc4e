/*
 * Implements the C interface of an RTMP client over one Context per handle. A session runs in
 * order: resolve, connect the socket, handshake, connect to the application, then play or publish,
 * which obtains the stream id that media messages carry. Outgoing media is wrapped in FLV tag
 * bodies and leaves through writeTag; incoming messages come from the chunk stream, with
 * aggregates queued and handed out one tag at a time. The raw H.264 and AAC writers also remember
 * the codec configuration, so that sequence headers go out before the frames that need them.
 */
#include "srs_librtmp.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "rtmp_amf0.h"
#include "rtmp_protocol.h"

using namespace srs_internal;

namespace {

// Chunk stream ids of the messages this client sends.
constexpr uint32_t kCsidCommand = 3;
constexpr uint32_t kCsidScript = 5;
constexpr uint32_t kCsidVideo = 6;
constexpr uint32_t kCsidAudio = 7;
// Announced to the server in srs_rtmp_connect_app. A larger chunk means fewer chunk headers: a
// 50000-byte frame fits in one chunk instead of hundreds at the initial 128 bytes.
constexpr uint32_t kOutChunkSize = 60000;
// Size of C1, C2, S1 and S2 each; the one-byte C0 and S0 come on top.
constexpr int kHandshakeSize = 1536;

// Parameter sets seen so far. A changed flag stays up until a sequence header carrying both sets
// has been sent, and headerSent holds back pictures until the first one is out.
struct H264State {
    std::string sps, pps;
    bool spsChanged = false, ppsChanged = false;
    bool headerSent = false;
};

// All state behind an srs_rtmp_t. chunks keeps a pointer to sock, so the two must stay together in
// the same object for its whole life.
struct Context {
    std::string url, host, ip, app, stream, tcUrl;
    int port = 1935;
    Socket sock;
    ChunkStream chunks{&sock};
    uint32_t streamId = 0;
    // Number of the last command that expects a reply. connect uses 1, and createStream increments
    // first, so it starts at 2.
    double transaction = 1;
    std::deque<RtmpMessage> pending;  // tags split out of an aggregate message
    H264State h264;
    std::string aacConfig;  // AudioSpecificConfig last sent
};

Context* ctx(srs_rtmp_t r) { return static_cast<Context*>(r); }

// Uses the steady clock, so changes to the system time do not stretch or cut short a deadline.
uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool parseUrl(const std::string& url, Context* c) {
    const std::string scheme = "rtmp://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    std::string rest = url.substr(scheme.size());
    size_t slash = rest.find('/');
    std::string hostport = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
    size_t colon = hostport.rfind(':');
    if (colon != std::string::npos) {
        std::string p = hostport.substr(colon + 1);
        // At most five digits reach atoi, which keeps it from overflowing; 99999 still gets
        // through here and fails the range check below.
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
        int port = std::atoi(p.c_str());
        if (port < 1 || port > 65535) return false;
        c->port = port;
        hostport.resize(colon);
    }
    if (hostport.empty()) return false;
    c->host = hostport;
    size_t last = path.rfind('/');
    if (last == std::string::npos) {
        c->app = path;
        c->stream.clear();
    } else {
        c->app = path.substr(0, last);
        c->stream = path.substr(last + 1);
    }
    // A query on the application part belongs to the connect URL only.
    c->tcUrl = "rtmp://" + c->host + ":" + std::to_string(c->port) + "/" + c->app;
    return true;
}

int sendCommand(Context* c, const Amf0Writer& w, uint32_t streamId) {
    const auto& b = w.bytes();
    return c->chunks.sendMessage(kCsidCommand, 20, 0, streamId, b.data(), b.size());
}

// Reads messages until the reply (_result or _error) to the transaction
// arrives, bounded overall by the receive time-out.
int expectResult(Context* c, double transaction, std::vector<Amf0Value>* reply) {
    // Tested before each message, so a server that keeps sending unrelated messages cannot hold
    // the loop forever. Messages that do not match, media included, are dropped and not queued in
    // pending.
    uint64_t deadline = nowMs() + static_cast<uint64_t>(c->sock.recvTimeout());
    while (true) {
        if (nowMs() > deadline) return ERROR_SOCKET_TIMEOUT;
        RtmpMessage m;
        int ret = c->chunks.recvMessage(&m);
        if (ret) return ret;
        if (m.type != 20 && m.type != 17) continue;
        size_t skip = m.type == 17 ? 1 : 0;  // AMF3 command: one format byte before AMF0 values
        if (m.payload.size() < skip) continue;
        std::vector<Amf0Value> vals;
        amf0ReadAll(m.payload.data() + skip, m.payload.size() - skip, &vals);
        if (vals.size() < 2 || vals[0].type != Amf0Value::String || vals[1].type != Amf0Value::Number) continue;
        // Transaction numbers are small whole numbers, which a double holds exactly, so direct
        // comparison works.
        if (vals[1].number != transaction) continue;
        if (vals[0].str == "_result") {
            *reply = std::move(vals);
            return ERROR_SUCCESS;
        }
        if (vals[0].str == "_error") return ERROR_RTMP_COMMAND;
    }
}

// Sends the command on stream 0 and takes the fourth value of the reply, after name, transaction
// and command object, as the new stream id. That id is what writeTag, play and publish put on
// their messages, so it is stored only after a valid reply.
int createStream(Context* c) {
    double tx = ++c->transaction;
    Amf0Writer w;
    w.string("createStream");
    w.number(tx);
    w.null();
    int ret = sendCommand(c, w, 0);
    if (ret) return ret;
    std::vector<Amf0Value> reply;
    if ((ret = expectResult(c, tx, &reply))) return ret;
    if (reply.size() < 4 || reply[3].type != Amf0Value::Number) return ERROR_RTMP_COMMAND;
    // A stream id is a whole number that fits 32 bits; anything else (negative,
    // NaN, fractional, huge) is a malformed reply.
    double id = reply[3].number;
    // The range test must come first, because casting an out-of-range double to uint32_t is
    // undefined. Its negated form also rejects NaN, for which both comparisons are false. A value
    // of 1.5 passes the range but casts to 1 and fails the second test.
    if (!(id >= 0 && id <= 4294967295.0) || id != static_cast<double>(static_cast<uint32_t>(id)))
        return ERROR_RTMP_COMMAND;
    c->streamId = static_cast<uint32_t>(id);
    return ERROR_SUCCESS;
}

// Common exit for script, audio and video data. The stream id is 0 until createStream has
// succeeded, so play or publish has to come before media.
int writeTag(Context* c, uint8_t type, uint32_t ts, const uint8_t* data, size_t size) {
    if (!c->sock.connected()) return ERROR_SOCKET_CLOSED;
    // Any type other than audio, video or command shares the script chunk stream.
    uint32_t csid = type == SRS_RTMP_TYPE_AUDIO ? kCsidAudio : type == SRS_RTMP_TYPE_VIDEO ? kCsidVideo : kCsidScript;
    if (type == SRS_RTMP_TYPE_COMMAND) csid = kCsidCommand;
    return c->chunks.sendMessage(csid, type, ts, c->streamId, data, size);
}

// One NAL unit of an Annex-B buffer.
struct Nal {
    // Points into the buffer being split, so a Nal is valid only as long as that buffer.
    const uint8_t* data;
    size_t size;
};

// Splits Annex-B data at 3- and 4-byte start codes; false when the data does
// not begin with a start code.
bool splitAnnexB(const uint8_t* p, size_t n, std::vector<Nal>* out) {
    auto startCodeAt = [&](size_t i) -> size_t {
        if (i + 3 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return 3;
        if (i + 4 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1) return 4;
        return 0;
    };
    size_t sc = startCodeAt(0);
    if (sc == 0) return false;
    size_t begin = sc;
    size_t i = begin;
    while (true) {
        size_t next = n;
        size_t nextSc = 0;
        // Looking for the 3-byte code is enough, since a 4-byte code ends with one; its extra
        // leading zero is trimmed below.
        for (; i + 3 <= n; ++i) {
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
                next = i;
                nextSc = 3;
                break;
            }
        }
        // In 00 00 00 01 65 AA 00 00 00 01 41 the second code matches at offset 7, and the zero at
        // offset 6 is trimmed, leaving 65 AA. Trimming loses no data, because a NAL unit never
        // ends in a zero byte.
        size_t end = next;
        while (end > begin && p[end - 1] == 0) --end;  // trailing zero bytes and a 4-byte code's first zero
        // Empty units are skipped, so each Nal has a first byte that callers can read.
        if (end > begin) out->push_back({p + begin, end - begin});
        if (nextSc == 0) break;
        begin = next + nextSc;
        i = begin;
    }
    return true;
}

// Builds the tag body holding the AVC decoder configuration record: 0x17 for an H.264 keyframe,
// packet type 0 for sequence header and a zero composition offset, then the record itself. Needs
// both parameter sets stored in the context.
int sendAvcSequenceHeader(Context* c, uint32_t dts) {
    const std::string& sps = c->h264.sps;
    const std::string& pps = c->h264.pps;
    std::vector<uint8_t> t;
    // The 16 fixed bytes are 5 of tag header, 6 of record header, 2 of SPS length, 1 of PPS count
    // and 2 of PPS length.
    t.reserve(16 + sps.size() + pps.size());
    t.insert(t.end(), {0x17, 0x00, 0, 0, 0});
    t.push_back(1);                                 // configurationVersion
    t.push_back(sps.size() > 1 ? uint8_t(sps[1]) : 0);  // profile
    t.push_back(sps.size() > 2 ? uint8_t(sps[2]) : 0);  // compatibility
    t.push_back(sps.size() > 3 ? uint8_t(sps[3]) : 0);  // level
    // The low two bits hold the length size minus one; 3 has to match the 4-byte lengths that
    // srs_h264_write_raw_frames puts before each unit.
    t.push_back(0xFF);                              // 4-byte NAL lengths
    t.push_back(0xE1);                              // one SPS
    t.push_back(uint8_t(sps.size() >> 8));
    t.push_back(uint8_t(sps.size()));
    t.insert(t.end(), sps.begin(), sps.end());
    t.push_back(1);  // one PPS
    t.push_back(uint8_t(pps.size() >> 8));
    t.push_back(uint8_t(pps.size()));
    t.insert(t.end(), pps.begin(), pps.end());
    return writeTag(c, SRS_RTMP_TYPE_VIDEO, dts, t.data(), t.size());
}

}  // namespace

extern "C" {

// Only parses the URL and touches no network. Returns null for a null or malformed URL; otherwise
// the caller owns the handle and ends it with srs_rtmp_destroy.
srs_rtmp_t srs_rtmp_create(const char* url) {
    if (!url) return nullptr;
    auto* c = new Context();
    c->url = url;
    if (!parseUrl(c->url, c)) {
        delete c;
        return nullptr;
    }
    c->sock.setTimeouts(SRS_DEFAULT_TIMEOUT_MS, SRS_DEFAULT_TIMEOUT_MS);
    return c;
}

void srs_rtmp_destroy(srs_rtmp_t rtmp) { delete ctx(rtmp); }

int srs_rtmp_set_timeout(srs_rtmp_t rtmp, int recv_timeout_ms, int send_timeout_ms) {
    if (!rtmp || recv_timeout_ms <= 0 || send_timeout_ms <= 0) return ERROR_RTMP_ARGUMENT;
    ctx(rtmp)->sock.setTimeouts(recv_timeout_ms, send_timeout_ms);
    return ERROR_SUCCESS;
}

int srs_rtmp_set_max_buffered_bytes(srs_rtmp_t rtmp, int64_t bytes) {
    // Rejecting negative values matters here, because the cast below would turn -1 into an
    // enormous limit.
    if (!rtmp || bytes <= 0) return ERROR_RTMP_ARGUMENT;
    ctx(rtmp)->chunks.setMaxBufferedBytes(static_cast<uint64_t>(bytes));
    return ERROR_SUCCESS;
}

// A literal IPv4 address is used as it is; any other host goes through the resolver and its first
// result is taken. ip is written only on success, so a failed lookup keeps an earlier address.
int srs_rtmp_dns_resolve(srs_rtmp_t rtmp) {
    if (!rtmp) return ERROR_RTMP_ARGUMENT;
    Context* c = ctx(rtmp);
    in_addr a{};
    if (inet_pton(AF_INET, c->host.c_str(), &a) == 1) {
        c->ip = c->host;
        return ERROR_SUCCESS;
    }
    addrinfo hints{};
    // Restricting results to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(c->host.c_str(), nullptr, &hints, &res) != 0 || !res) return ERROR_SYSTEM_DNS_RESOLVE;
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof(buf));
    freeaddrinfo(res);
    c->ip = buf;
    return ERROR_SUCCESS;
}

// Needs an address from srs_rtmp_dns_resolve. Clears everything tied to one connection before
// connecting, so a handle can be reused: the new server has seen no sequence headers, and
// transaction numbers start again at 1.
int srs_rtmp_connect_server(srs_rtmp_t rtmp) {
    if (!rtmp) return ERROR_RTMP_ARGUMENT;
    Context* c = ctx(rtmp);
    if (c->ip.empty()) return ERROR_RTMP_STATE;
    c->chunks.reset();
    c->pending.clear();
    c->streamId = 0;
    c->transaction = 1;
    c->h264 = H264State();
    c->aacConfig.clear();
    return c->sock.connectTo(c->ip, c->port);
}

int srs_rtmp_do_simple_handshake(srs_rtmp_t rtmp) {
    if (!rtmp) return ERROR_RTMP_ARGUMENT;
    Context* c = ctx(rtmp);
    std::vector<uint8_t> c0c1(1 + kHandshakeSize, 0);
    c0c1[0] = 3;
    std::mt19937 rng(static_cast<uint32_t>(nowMs()));
    // Index 0 is the version and 1 to 8 are C1's time and zero fields, left at 0, so the random
    // filler starts at 9.
    for (int i = 9; i < 1 + kHandshakeSize; ++i) c0c1[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
    int ret = c->sock.writeFully(c0c1.data(), c0c1.size());
    if (ret) return ret;
    std::vector<uint8_t> s(1 + 2 * kHandshakeSize);
    // Waits for S0, S1 and S2 together, 1 + 2 * 1536 = 3073 bytes.
    if ((ret = c->sock.readFully(s.data(), s.size()))) return ret;
    if (s[0] != 3) return ERROR_RTMP_HANDSHAKE;
    // C2 echoes S1.
    return c->sock.writeFully(s.data() + 1, kHandshakeSize);
}

// Runs the three steps in the order they depend on each other and stops at the first failure.
int srs_rtmp_handshake(srs_rtmp_t rtmp) {
    int ret = srs_rtmp_dns_resolve(rtmp);
    if (ret) return ret;
    if ((ret = srs_rtmp_connect_server(rtmp))) return ret;
    return srs_rtmp_do_simple_handshake(rtmp);
}

// Requires an open socket with the handshake done. The values of the reply are not kept; only
// whether the server accepted the connection is reported.
int srs_rtmp_connect_app(srs_rtmp_t rtmp) {
    if (!rtmp) return ERROR_RTMP_ARGUMENT;
    Context* c = ctx(rtmp);
    if (!c->sock.connected()) return ERROR_RTMP_STATE;
    // Goes out before the connect command, so the server already knows the chunk size when larger
    // messages arrive.
    int ret = c->chunks.setOutChunkSize(kOutChunkSize);
    if (ret) return ret;
    Amf0Writer w;
    w.string("connect");
    // Must equal the transaction passed to expectResult at the end.
    w.number(1);
    w.objectStart();
    w.key("app");
    w.string(c->app);
    w.key("flashVer");
    w.string("WIN 15,0,0,239");
    w.key("tcUrl");
    w.string(c->tcUrl);
    w.key("fpad");
    w.boolean(false);
    w.key("capabilities");
    w.number(239);
    w.key("audioCodecs");
    w.number(3575);
    w.key("videoCodecs");
    w.number(252);
    w.key("videoFunction");
    w.number(1);
    w.key("objectEncoding");
    // 0 asks for AMF0, the encoding that Amf0Writer produces.
    w.number(0);
    w.objectEnd();
    if ((ret = sendCommand(c, w, 0))) return ret;
    if ((ret = c->chunks.sendWindowAckSize(2500000))) return ret;
    std::vector<Amf0Value> reply;
    return expectResult(c, 1, &reply);
}

// Returns once the request is sent. The server's answer is not awaited here; it arrives among the
// messages read by srs_rtmp_read_packet.
int srs_rtmp_play_stream(srs_rtmp_t rtmp) {
    if (!rtmp) return ERROR_RTMP_ARGUMENT;
    Context* c = ctx(rtmp);
    if (!c->sock.connected()) return ERROR_RTMP_STATE;
    int ret = createStream(c);
    if (ret) return ret;
    Amf0Writer w;
    w.string("play");
    w.number(0);
    w.null();
    w.string(c->stream);
    w.number(-2);
    if ((ret = sendCommand(c, w, c->streamId))) return ret;
    // user control: set buffer length 1000 ms for our stream
    uint8_t b[10] = {0, 3};
    uint32_t sid = c->streamId, len = 1000;
    // Writes both numbers in big-endian order after the two-byte event type: bytes 2 to 5 hold the
    // stream id and 6 to 9 the length, 1000 becoming 00 00 03 E8.
    for (int i = 0; i < 4; ++i) {
        b[2 + i] = uint8_t(sid >> (24 - 8 * i));
        b[6 + i] = uint8_t(len >> (24 - 8 * i));
    }
    // User control messages (type 4) travel on chunk stream 2 and message stream 0, whatever
    // stream they talk about.
    return c->chunks.sendMessage(2, 4, 0, 0, b, sizeof(b));
}

// Like play, does not wait for the server's verdict, so success means only that the command was
// written.
int srs_rtmp_publish_stream(srs_rtmp_t rtmp) {
    if (!rtmp) return ERROR_RTMP_ARGUMENT;
    Context* c = ctx(rtmp);
    if (!c->sock.connected()) return ERROR_RTMP_STATE;
    int ret = createStream(c);
    if (ret) return ret;
    Amf0Writer w;
    w.string("publish");
    w.number(0);
    w.null();
    w.string(c->stream);
    w.string("live");
    return sendCommand(c, w, c->streamId);
}

// On success the caller owns *data and releases it with free(); an empty payload gives null and
// size 0. Message types are not filtered, so command messages come back as well as media.
int srs_rtmp_read_packet(srs_rtmp_t rtmp, char* type, uint32_t* timestamp, char** data, int* size) {
    if (!rtmp || !type || !timestamp || !data || !size) return ERROR_RTMP_ARGUMENT;
    Context* c = ctx(rtmp);
    *data = nullptr;
    *size = 0;
    RtmpMessage m;
    while (true) {
        // Queued tags go first, which keeps them ahead of messages that arrived after their
        // aggregate.
        if (!c->pending.empty()) {
            m = std::move(c->pending.front());
            c->pending.pop_front();
            break;
        }
        int ret = c->chunks.recvMessage(&m);
        if (ret) return ret;
        if (m.type == 22) {  // aggregate: hand out its tags one by one
            if (!splitAggregate(m, &c->pending)) return ERROR_RTMP_CHUNK;
            // Goes back to the queue; if the aggregate held no tags, the next message is read
            // instead.
            continue;
        }
        break;
    }
    size_t skip = 0;
    if (m.type == 15) {  // AMF3 data: drop the format byte, hand out as script
        m.type = SRS_RTMP_TYPE_SCRIPT;
        // An empty payload has no format byte to drop, and skipping one would make the size
        // subtraction below wrap around.
        skip = m.payload.empty() ? 0 : 1;
    }
    *type = static_cast<char>(m.type);
    *timestamp = m.timestamp;
    size_t n = m.payload.size() - skip;
    if (n > 0) {
        *data = static_cast<char*>(std::malloc(n));
        if (!*data) return ERROR_RTMP_ARGUMENT;
        std::memcpy(*data, m.payload.data() + skip, n);
    }
    *size = static_cast<int>(n);
    return ERROR_SUCCESS;
}

// Takes ownership of data, which must come from malloc, and frees it on every path, argument
// errors included. The caller must not touch or free it afterwards.
int srs_rtmp_write_packet(srs_rtmp_t rtmp, char type, uint32_t timestamp, char* data, int size) {
    int ret;
    if (!rtmp || size < 0 || (size > 0 && !data)) {
        ret = ERROR_RTMP_ARGUMENT;
    } else {
        ret = writeTag(ctx(rtmp), static_cast<uint8_t>(type), timestamp, reinterpret_cast<uint8_t*>(data),
                       static_cast<size_t>(size));
    }
    std::free(data);
    return ret;
}

// Keeps the handle with its URL, resolved address and time-outs, so srs_rtmp_connect_server can be
// called on it again.
void srs_rtmp_disconnect_server(srs_rtmp_t rtmp) {
    if (!rtmp) return;
    Context* c = ctx(rtmp);
    c->sock.close();
    c->pending.clear();
}

int srs_h264_is_dvbsp_error(int error_code) { return error_code == ERROR_H264_DROP_BEFORE_SPS_PPS; }
int srs_h264_is_duplicated_sps_error(int error_code) { return error_code == ERROR_H264_DUPLICATED_SPS; }
int srs_h264_is_duplicated_pps_error(int error_code) { return error_code == ERROR_H264_DUPLICATED_PPS; }

// All pictures of one call become a single video tag with one dts and pts, so a call should carry
// one access unit. Parameter sets are taken out of the data and sent in a sequence header instead.
int srs_h264_write_raw_frames(srs_rtmp_t rtmp, char* frames, int frames_size, uint32_t dts, uint32_t pts) {
    if (!rtmp || !frames || frames_size <= 0) return ERROR_RTMP_ARGUMENT;
    Context* c = ctx(rtmp);
    std::vector<Nal> nals;
    if (!splitAnnexB(reinterpret_cast<const uint8_t*>(frames), static_cast<size_t>(frames_size), &nals)) {
        return ERROR_H264_API_NO_PREFIXED;
    }
    // Reported even when the call did its work: a repeated SPS followed by an IDR slice sends the
    // slice and still returns ERROR_H264_DUPLICATED_SPS.
    int known = ERROR_SUCCESS;  // last duplicated-parameter-set code met
    std::vector<const Nal*> pictures;
    bool idr = false;
    for (const Nal& n : nals) {
        int t = n.data[0] & 0x1F;
        std::string unit(reinterpret_cast<const char*>(n.data), n.size);
        if (t == 7) {
            if (unit == c->h264.sps) {
                known = ERROR_H264_DUPLICATED_SPS;
            } else {
                c->h264.sps = unit;
                c->h264.spsChanged = true;
            }
        } else if (t == 8) {
            if (unit == c->h264.pps) {
                known = ERROR_H264_DUPLICATED_PPS;
            } else {
                c->h264.pps = unit;
                c->h264.ppsChanged = true;
            }
        } else if (t == 9) {
            // access unit delimiters are not carried in FLV
        } else {
            if (t == 5) idr = true;
            pictures.push_back(&n);
        }
    }
    int ret;
    // A new SPS alone waits until a PPS is known too. The flags are cleared only after a
    // successful send, so after a failure the next call tries again, even if the sets it brings
    // are duplicates.
    if ((c->h264.spsChanged || c->h264.ppsChanged) && !c->h264.sps.empty() && !c->h264.pps.empty()) {
        if ((ret = sendAvcSequenceHeader(c, dts))) return ret;
        c->h264.spsChanged = c->h264.ppsChanged = false;
        c->h264.headerSent = true;
    }
    if (pictures.empty()) return known;
    // A decoder cannot use pictures before the first sequence header, so they are dropped with a
    // code that srs_h264_is_dvbsp_error recognizes.
    if (!c->h264.headerSent) return ERROR_H264_DROP_BEFORE_SPS_PPS;
    // 5 bytes of tag header, then a 4-byte length before each unit: units of 10 and 20 bytes need
    // 5 + 14 + 24 = 43.
    size_t total = 5;
    for (const Nal* n : pictures) total += 4 + n->size;
    std::vector<uint8_t> t;
    t.reserve(total);
    // Unsigned wrap-around is intended to carry negative offsets: pts 40 with dts 80 gives
    // 0xFFFFFFD8, whose low 24 bits, FF FF D8, read as -40.
    uint32_t cts = pts - dts;
    // The high four bits are the frame type, 1 for a keyframe and 2 for an inter frame; the low
    // four are H.264.
    t.push_back(idr ? 0x17 : 0x27);
    t.push_back(0x01);
    t.push_back(uint8_t(cts >> 16));
    t.push_back(uint8_t(cts >> 8));
    t.push_back(uint8_t(cts));
    for (const Nal* n : pictures) {
        uint32_t len = static_cast<uint32_t>(n->size);
        t.push_back(uint8_t(len >> 24));
        t.push_back(uint8_t(len >> 16));
        t.push_back(uint8_t(len >> 8));
        t.push_back(uint8_t(len));
        t.insert(t.end(), n->data, n->data + n->size);
    }
    if ((ret = writeTag(c, SRS_RTMP_TYPE_VIDEO, dts, t.data(), t.size()))) return ret;
    return known;
}

// AAC input must be one or more whole ADTS frames, each sent as its own tag without its ADTS
// header. Other formats are sent as they are behind the flag byte. An error in a later AAC frame
// does not undo the frames already sent.
int srs_audio_write_raw_frame(srs_rtmp_t rtmp, char sound_format, char sound_rate, char sound_size, char sound_type,
                              char* frame, int frame_size, uint32_t timestamp) {
    if (!rtmp || !frame || frame_size <= 0) return ERROR_RTMP_ARGUMENT;
    Context* c = ctx(rtmp);
    // Format 10, rate 3, size 1 and type 1 pack into 0xAF.
    uint8_t flags = static_cast<uint8_t>(((sound_format & 0x0F) << 4) | ((sound_rate & 3) << 2) |
                                         ((sound_size & 1) << 1) | (sound_type & 1));
    const auto* p = reinterpret_cast<const uint8_t*>(frame);
    size_t n = static_cast<size_t>(frame_size);
    if (sound_format != 10) {
        std::vector<uint8_t> t;
        t.reserve(n + 1);
        t.push_back(flags);
        t.insert(t.end(), p, p + n);
        return writeTag(c, SRS_RTMP_TYPE_AUDIO, timestamp, t.data(), t.size());
    }
    // Input that does not start with an ADTS header gets its own code; a bad header further on is
    // reported as ERROR_AAC_ADTS_HEADER.
    if (n < 7 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return ERROR_AAC_REQUIRED_ADTS;
    size_t off = 0;
    int ret;
    while (off < n) {
        const uint8_t* h = p + off;
        size_t left = n - off;
        if (left < 7 || h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return ERROR_AAC_ADTS_HEADER;
        // The bit means "protection absent", so 0 says that two CRC bytes follow the 7-byte
        // header.
        bool crc = (h[1] & 1) == 0;
        size_t headerSize = crc ? 9 : 7;
        int profile = h[2] >> 6;
        int srIndex = (h[2] >> 2) & 0x0F;
        int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
        // A 13-bit length spread over three bytes, header included. With the low bits of h[3] at
        // 0, h[4] = 0x2E and h[5] = 0x60 it is 368 + 3 = 371.
        size_t frameLength = (size_t(h[3] & 3) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
        // The lower bound also guarantees that off advances, so the loop ends.
        if (frameLength < headerSize || frameLength > left) return ERROR_AAC_ADTS_HEADER;
        std::string asc(2, '\0');
        // ADTS stores the object type minus one. Profile 1 with rate index 4 and 2 channels gives
        // object 2 and the config bytes 0x12 0x10.
        int object = profile + 1;
        asc[0] = static_cast<char>((object << 3) | (srIndex >> 1));
        asc[1] = static_cast<char>(((srIndex & 1) << 7) | (channels << 3));
        // Sends a sequence header before the first frame and again whenever the configuration
        // changes. The new value is remembered only after the write succeeds, so a failed header
        // is sent again on the next call.
        if (asc != c->aacConfig) {
            uint8_t sh[4] = {flags, 0, uint8_t(asc[0]), uint8_t(asc[1])};
            if ((ret = writeTag(c, SRS_RTMP_TYPE_AUDIO, timestamp, sh, sizeof(sh)))) return ret;
            c->aacConfig = asc;
        }
        std::vector<uint8_t> t;
        t.reserve(frameLength - headerSize + 2);
        t.push_back(flags);
        t.push_back(1);
        t.insert(t.end(), h + headerSize, h + frameLength);
        if ((ret = writeTag(c, SRS_RTMP_TYPE_AUDIO, timestamp, t.data(), t.size()))) return ret;
        off += frameLength;
    }
    return ERROR_SUCCESS;
}

}  // extern "C"

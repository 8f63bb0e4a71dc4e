/*
 * Answers the HTTP routes of a ServiceDouble with JSON bodies held in this object. The constructor
 * sets starting replies and registers the handlers, which pick their body at request time, so a
 * later setter call changes the next reply. Setters and those handlers share the bodies under
 * mutex_. The handlers capture this, so the object must stay alive while the service can still
 * receive requests. For the config reply the text is encrypted, then Base64 coded, then put into
 * the JSON envelope.
 */
#include "ytesting/api_server_double.h"

#include <Poco/Base64Encoder.h>

#include <cstdint>
#include <sstream>
#include <vector>

namespace ytesting {

namespace {

// The surrounding quotes are part of the result, so callers splice it in as it is. Just the quote
// and the backslash are escaped; other characters pass unchanged.
std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

ApiServerDouble::ApiServerDouble(ServiceDouble& service) : service_(service) {
    // These three bodies are filled before their routes exist, so no request can meet an empty
    // one.
    setSspRawReply("{\"errNo\":0,\"sId\":\"sid-1\",\"data\":\"\"}");
    setScheduleReply(0);
    setPushUrls("", "");
    service_.on("/s3/rtc/sspSec", [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mutex_);
        return Reply::json(sspBody_);
    });
    service_.on("/s3/yrtc/*", [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mutex_);
        return Reply::json(scheduleBody_);
    });
    service_.on("/s3/live/*", [this](const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Until setEdges or setEdgesRaw is called, and again after clearEdges, this path gets the
        // push reply like the rest of /s3/live/.
        if (edgesSet_ && request.path == "/s3/live/edges") return Reply::json(edgesBody_, edgesStatus_);
        return Reply::json(pushBody_);
    });
    // Cloud recording: recordbegin, recordstop, recordmicbegin, recordmicend.
    service_.on("/rtcrecordproxy/*", [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mutex_);
        return Reply::json(recordBody_, recordStatus_);
    });
    service_.on("/uploader/v1/upload", Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}"));
    service_.on("/moss-lantern/publish/add", Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}"));
}

void ApiServerDouble::setRecordReply(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    recordStatus_ = status;
    recordBody_ = body;
}

void ApiServerDouble::setEdges(const std::vector<std::string>& rtmpUrls, int errNo, const std::string& errMsg) {
    std::string data;
    // The comma goes before an entry unless it is the first. An empty list gives "data":[].
    for (const auto& url : rtmpUrls) data += (data.empty() ? "" : ",") + std::string("{\"rtmpUrl\":") + jsonText(url) + "}";
    setEdgesRaw("{\"errNo\":" + std::to_string(errNo) + ",\"errMsg\":" + jsonText(errMsg) +
                ",\"sid\":\"edge-sid\",\"data\":[" + data + "]}");
}

void ApiServerDouble::setEdgesRaw(const std::string& body, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    edgesSet_ = true;
    edgesBody_ = body;
    edgesStatus_ = status;
}

void ApiServerDouble::clearEdges() {
    std::lock_guard<std::mutex> lock(mutex_);
    edgesSet_ = false;
}

// Cipher bytes cannot stand in JSON text, hence the Base64 step. An empty configJson encrypts to
// nothing and gives "data":"".
void ApiServerDouble::setSspConfig(const std::string& configJson, const std::string& key, const std::string& sId) {
    std::string data = base64(xxteaEncrypt(configJson, key));
    setSspRawReply("{\"errNo\":0,\"sId\":" + jsonText(sId) + ",\"data\":" + jsonText(data) + "}");
}

void ApiServerDouble::setSspRawReply(const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    sspBody_ = body;
}

void ApiServerDouble::setScheduleReply(int errNo, const std::string& errMsg) {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduleBody_ = "{\"errNo\":" + std::to_string(errNo) + ",\"errMsg\":" + jsonText(errMsg) + "}";
}

// An empty URL leaves its key out altogether. withData = false drops the data key, which is a
// different reply from a data entry without URLs.
void ApiServerDouble::setPushUrls(const std::string& fhd, const std::string& hd, int errNo, bool withData) {
    std::string item = "{\"desc\":\"push\"";
    if (!fhd.empty()) item += ",\"rtmpUrl_fhd\":" + jsonText(fhd);
    if (!hd.empty()) item += ",\"rtmpUrl\":" + jsonText(hd);
    item += "}";
    std::string body = "{\"errNo\":" + std::to_string(errNo) + ",\"errMsg\":\"\"";
    if (withData) body += ",\"data\":[" + item + "]";
    body += "}";
    std::lock_guard<std::mutex> lock(mutex_);
    pushBody_ = body;
}

std::string ApiServerDouble::xxteaEncrypt(const std::string& plain, const std::string& key) {
    if (plain.empty()) return std::string();
    size_t words = (plain.size() + 3) / 4;
    // The extra last word carries the byte length, which tells the receiver how much zero padding
    // to cut. 5 bytes fill 2 words, plus the length makes 3, so 12 bytes come out.
    std::vector<uint32_t> v(words + 1, 0);
    for (size_t i = 0; i < plain.size(); ++i) v[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(plain[i])) << (8 * (i % 4));
    v[words] = static_cast<uint32_t>(plain.size());
    return xxteaEncryptWords(v, key);
}

// Needs at least two words, since each is mixed with its neighbours; fewer give an empty result.
// Key bytes past 16 are ignored and a shorter key is filled up with zeros.
std::string ApiServerDouble::xxteaEncryptWords(std::vector<uint32_t> v, const std::string& key) {
    if (v.size() < 2) return std::string();
    const uint32_t delta = 0x9E3779B9;
    uint32_t k[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 16 && i < key.size(); ++i) k[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(key[i])) << (8 * (i % 4));
    const uint32_t n = static_cast<uint32_t>(v.size()) - 1;
    uint32_t z = v[n], y, sum = 0, e, p;
    // Shorter input gets more rounds: 3 words give 6 + 52 / 3 = 23.
    uint32_t q = 6 + 52 / (n + 1);
    // Captures by reference, so y, z, sum and e must hold the current step's values before each
    // call.
    auto mx = [&](uint32_t pp) { return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(pp & 3) ^ e] ^ z)); };
    while (q-- > 0) {
        sum += delta;
        e = (sum >> 2) & 3;
        for (p = 0; p < n; ++p) {
            y = v[p + 1];
            // mx still sees the previous word in z; then z takes the new value for the next step.
            z = v[p] += mx(p);
        }
        // The last word wraps round to word 0 as its neighbour. p equals n here, left so by the
        // loop.
        y = v[0];
        z = v[n] += mx(p);
    }
    std::string out(v.size() * 4, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((v[i / 4] >> (8 * (i % 4))) & 0xFF);
    return out;
}

std::string ApiServerDouble::base64(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // 0 turns off line breaks, which jsonText would pass unescaped into the JSON string.
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    // Writes the last incomplete group and its padding, so it must come before out.str().
    encoder.close();
    return out.str();
}

}  // namespace ytesting

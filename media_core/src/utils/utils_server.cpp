// Server configuration with backup fall-back, its parsing, the RTC schedule
// request and the RTMP push-address request.
#include <json/json.h>

#include <memory>
#include <mutex>
#include <sstream>

#include "HttpHelper.h"
#include "common/LogMask.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "platform_os/request_cause.h"
#include "platform_os/text.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

namespace {

// Guards g_replacementServer. The two accessors below lock it for a single copy, and no lock is
// held while a request runs, so a slow server cannot block another thread that reads the address.
std::mutex g_replacementMutex;
// Empty means that no replacement is in force. requestSsp fills it with the backup that answered,
// puts it ahead of the caller's own base on later calls, and empties it once the caller's base
// answers again.
std::string g_replacementServer;

// The built-in default of the server configuration's cipher key.
const char kDefaultSspKey[] = "YaloSspCfgKey#16";

// Returns false on a syntax error and drops the parser's message, so callers log their own text.
// After a failure root may hold part of the document and must not be read.
bool parseJson(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

// isObject comes first because isMember throws on a value that is neither an object nor null. A
// key that holds null counts as missing, so {"sspToken":null} leaves the token as it was.
bool present(const Json::Value& v, const char* key) { return v.isObject() && v.isMember(key) && !v[key].isNull(); }

std::string boolText(bool b) { return b ? "1" : "0"; }

// GET with the transcript; logs the masked transcript.
int getLogged(const std::string& url, std::string& response, int& status, std::string& peer,
              std::string* cause = nullptr) {
    std::string debug;
    // Both results are reset before the request, so a failed retry cannot show the body or the
    // status of the attempt before it.
    response.clear();
    status = 0;
    int rc = HttpHelper::get(url, response, status, peer, &debug, cause);
    RTC_LOG(LS_INFO) << "debug_info :" << Utils::maskForLog(debug);
    return rc;
}

// The cause line of a failed configuration request, in the form every
// service request of the client logs ("[request ssp failed] host[..] path[..]
// cause[..]").
void logFailedSsp(const std::string& url, int rc, int status, const std::string& response, const std::string& cause) {
    Json::Value root;
    // With rc other than 0 there is no reply to examine and the transport's own cause is used.
    // Otherwise the cause is worked out from the status and the body, and the call to parseJson
    // just tells whether the body was JSON; root is thrown away.
    const std::string why = rc != 0 ? cause : platform_os::replyCause(status, response, parseJson(response, root));
    if (!why.empty()) RTC_LOG(LS_INFO) << "[request ssp failed] " << platform_os::failedRequestText(url, why);
}

// Begins with the question mark, so whatever callers append has to start with an ampersand. The
// texts are percent-encoded because an & or # inside a token would otherwise end the parameter
// early; the numeric uid needs no encoding.
std::string identityQuery() {
    return "?sid=" + Utils::urlEncode(sdkSessionId) + "&uid=" + std::to_string(sdkUserId.load()) +
           "&token=" + Utils::urlEncode(sdkToken) + "&appId=" + Utils::urlEncode(sdkAppId);
}

}  // namespace

// Returns a copy made under the lock, so the caller can go on using it while another thread
// replaces the address.
std::string Utils::replacementServer() {
    std::lock_guard<std::mutex> lock(g_replacementMutex);
    return g_replacementServer;
}

// An empty base switches the replacement off.
void Utils::setReplacementServer(const std::string& base) {
    std::lock_guard<std::mutex> lock(g_replacementMutex);
    g_replacementServer = base;
}

// A configured key wins over the built-in one. An empty setting counts as none, so the caller does
// not get an empty key.
std::string Utils::sspCipherKey() {
    std::string key = readConfigString("sspKey", true);
    return key.empty() ? std::string(kDefaultSspKey) : key;
}

std::string Utils::urlEncode(const std::string& value) { return platform_os::percentEncode(value); }

std::string Utils::maskForLog(const std::string& text) { return yrtc::maskSecrets(text); }

// Tries the replacement server if one is set, otherwise serverBase. When a replacement failed,
// serverBase is the one fall-back; when serverBase failed, the backups follow, provided retry is
// true. Returns true just for transport success with status 200. The out parameters describe the
// last attempt made, also after a failure.
bool Utils::requestSsp(const std::string& serverBase, const std::string& path, std::string& response,
                       int& httpStatus, std::string& peerAddress, bool retry) {
    // Taken once, so that the choice of the address here and the choice of the fall-back further
    // down agree even if another thread changes the replacement during the request.
    const std::string replacement = replacementServer();
    std::string url = (replacement.empty() ? serverBase : replacement) + path;
    RTC_LOG(LS_INFO) << "Http: " << maskForLog(url);
    std::string cause;
    int rc = getLogged(url, response, httpStatus, peerAddress, &cause);
    // Both tests are needed: rc reports the transport, httpStatus the server's answer. A reply
    // with status 204 or 302 counts as a failure here.
    if (rc == 0 && httpStatus == 200) return true;
    RTC_LOG(LS_INFO) << "request server failed, try again , ret:" << rc << ",status: " << httpStatus
                     << ",parseIp: " << peerAddress;
    logFailedSsp(url, rc, httpStatus, response, cause);
    // The failed address was the replacement, so the caller's own base gets one try. The backups
    // are not used on this path, whatever retry says, and if the try fails the replacement stays
    // set for the next call.
    if (!replacement.empty()) {
        url = serverBase + path;
        RTC_LOG(LS_INFO) << "HttpSSP: " << maskForLog(url);
        rc = getLogged(url, response, httpStatus, peerAddress, &cause);
        if (rc != 0 || httpStatus != 200) logFailedSsp(url, rc, httpStatus, response, cause);
        if (rc == 0 && httpStatus == 200) {
            RTC_LOG(LS_INFO) << "strSever request success";
            // The caller's base works again, so later calls start there and not at the backup.
            setReplacementServer(std::string());
            return true;
        }
        RTC_LOG(LS_INFO) << "strSever request failed, ret:" << rc << ",status: " << httpStatus
                         << ",parseIp: " << peerAddress;
        return false;
    }
    const std::string backups = yalo::engineRoomConfig().backupApiServers;
    // The same log line covers an empty backup list, even when retry is true.
    if (!retry || backups.empty()) {
        RTC_LOG(LS_INFO) << "retry is false, will not retry";
        return false;
    }
    std::string first, second;
    // The first two entries of a comma-separated list are used. With "a,b,c" comma is 1 and next
    // is 3, so first is "a", second is the 3 - 1 - 1 = 1 character "b", and "c" is ignored.
    size_t comma = backups.find(',');
    if (comma != std::string::npos) {
        first = backups.substr(0, comma);
        size_t next = backups.find(',', comma + 1);
        second = backups.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    }
    // Counts positions in the backup sequence and not requests made: 1 stands for the first
    // backup, 2 and 3 both stand for the second.
    int attempt = 1;
    std::string base = first;
    // If the address that has just failed appears in the first backup, that backup would lead to
    // the same machine, so the sequence starts at the second. The test for empty is needed because
    // find reports an empty text as found at position 0, which would skip the first backup for no
    // reason.
    if (!peerAddress.empty() && first.find(peerAddress) != std::string::npos) {
        attempt = 2;
        base = second;
    }
    url = base + path;
    RTC_LOG(LS_INFO) << "HttpSSP: " << maskForLog(url);
    rc = getLogged(url, response, httpStatus, peerAddress, &cause);
    // Starting at attempt 1, the requests go to first, second and second again; starting at 2,
    // they go to second twice. A failure at attempt 3 ends the sequence, so the loop runs at most
    // three requests.
    while (!(rc == 0 && httpStatus == 200)) {
        logFailedSsp(url, rc, httpStatus, response, cause);
        if (attempt == 3) {
            RTC_LOG(LS_ERROR) << "/rtc/ssp http err,ret:" << rc << ",status:" << httpStatus
                              << "response:" << maskForLog(response) << ",parseIp:" << peerAddress;
            return false;
        }
        url = second + path;
        RTC_LOG(LS_INFO) << "HttpSSP: " << maskForLog(url);
        rc = getLogged(url, response, httpStatus, peerAddress, &cause);
        attempt += 1;
    }
    // attempt is still 1 only if the first backup answered at once; any later success came from
    // the second. The base is stored without the path, because requestSsp appends the path itself.
    setReplacementServer(attempt == 1 ? first : second);
    RTC_LOG(LS_INFO) << "replace server: " << replacementServer();
    return true;
}

// Reads the reply in two phases: everything is converted inside the try block, then the results
// are stored in one go. Fields missing from the reply keep the value the caller's record already
// had, because config starts as a copy of out.
bool Utils::parseSspReply(const std::string& text, SspConfig& out) {
    // Everything is read into temporaries first: a reply that fails half-way
    // changes neither the caller's record nor any process-wide switch.
    SspConfig config = out;
    std::string ntpServers;
    // Each has-flag separates "not sent" from "sent as false" or 0. Without them a reply that
    // leaves out a switch would turn that switch off for the whole process.
    bool hasOpus = false, opus = false;
    bool hasNewApm = false, newApm = false;
    bool hasVol = false, hasMaxVol = false;
    float vol = 0, maxVol = 0;
    bool hasNewSubscribe = false, newSubscribe = false;
    try {
        Json::Value root;
        if (!parseJson(text, root)) {
            RTC_LOG(LS_ERROR) << "parse json error,content";
            return false;
        }
        // sspCoName is the one mandatory field: a reply without it is refused, whatever else it
        // contains.
        if (root.isNull() || !present(root, "sspCoName")) return false;
        config.coName = root["sspCoName"].asString();
        if (present(root, "sspAppId")) config.appId = root["sspAppId"].asString();
        if (present(root, "sspToken")) config.token = root["sspToken"].asString();
        std::string summary;
        if (present(root, "ext")) {
            const Json::Value& ext = root["ext"];
            if (present(ext, "zegoAppId")) config.zegoAppId = ext["zegoAppId"].asString();
            if (present(ext, "zegoToken")) config.zegoToken = ext["zegoToken"].asString();
            if (present(ext, "isPush")) config.isPush = ext["isPush"].asBool();
            if (present(ext, "NTPServer")) {
                std::string joined;
                // Null entries are skipped and the comma goes in front of each entry but the
                // first, so ["a",null,"b"] becomes "a,b". An entry that cannot be turned into
                // text, such as an object, throws and rejects the whole reply.
                for (const auto& s : ext["NTPServer"]) {
                    if (s.isNull()) continue;
                    if (!joined.empty()) joined += ",";
                    joined += s.asString();
                }
                if (!joined.empty()) {
                    ntpServers = joined;
                    summary += "ntpServerIpList:" + joined;
                }
            }
        }
        if (present(root, "grayStrategy")) {
            const Json::Value& gray = root["grayStrategy"];
            // Looks up a value nested two levels deep, as in {"useNewApm":{"useNewApm":true}},
            // which is why several calls below pass the same name twice. If either level is
            // missing, null or, for the outer one, no object, it returns false and leaves value
            // alone. The shared v therefore holds a fresh value whenever a call returns true.
            auto inner = [&gray](const char* outer, const char* key, Json::Value& value) {
                if (!present(gray, outer) || !present(gray[outer], key)) return false;
                value = gray[outer][key];
                return true;
            };
            Json::Value v;
            if (inner("newrtmpsdk", "yrtc1.1", v)) {
                config.useYrtc11 = v.asBool();
                summary += ", useYrtc1_1:" + boolText(config.useYrtc11);
            }
            if (inner("opusOptimization", "opusOptimization", v)) {
                hasOpus = true;
                opus = v.asBool();
                summary += ", opusOptimization:" + boolText(opus);
            }
            if (inner("useNewApm", "useNewApm", v)) {
                hasNewApm = true;
                newApm = v.asBool();
                summary += ", useNewApm" + boolText(newApm);
            }
            if (inner("silenceDetectionVol", "silenceDetectionVol", v)) {
                hasVol = true;
                vol = v.asFloat();
                summary += ", silenceDetectionVol:" + std::to_string(vol);
            }
            // Shares its outer object with the lookup above, but the two limits are independent: a
            // reply may carry either one alone.
            if (inner("silenceDetectionVol", "silenceDetectionMaxVol", v)) {
                hasMaxVol = true;
                maxVol = v.asFloat();
                summary += ", muteAudioMax:" + std::to_string(maxVol);
            }
            if (inner("useNewSubscribe", "useNewSubscribe", v)) {
                hasNewSubscribe = true;
                newSubscribe = v.asBool();
                summary += ", useNewSubscribe:" + boolText(newSubscribe);
            }
            if (present(gray, "forObs") && gray["forObs"].isObject() && present(gray["forObs"], "openObs")) {
                config.openObs = gray["forObs"]["openObs"].asBool();
                summary += ", OpenObs:" + boolText(config.openObs);
            }
            if (present(gray, "forBlockLog") && gray["forBlockLog"].isObject() &&
                present(gray["forBlockLog"], "Enable")) {
                config.forBlockLog = gray["forBlockLog"]["Enable"].asBool();
                summary += ", forBlockLog:" + boolText(config.forBlockLog);
            }
            if (inner("longTermReference", "longTermRef", v)) {
                config.longTermRef = v.asBool();
                summary += ", uselongTermRef:" + boolText(config.longTermRef);
            }
            if (inner("longTermReference", "ltrRecoverPeriod", v)) {
                // asInt throws for text and for numbers outside the range of int, which ends the
                // parsing without any of the settings being applied.
                config.ltrRecoverPeriod = v.asInt();
                summary += ", ltrRecoverPeriod:" + std::to_string(config.ltrRecoverPeriod);
            }
            if (inner("longTermReference", "frameSpaceBreak", v)) {
                config.frameSpaceBreak = v.asInt();
                summary += ", frameSpaceBreak:" + std::to_string(config.frameSpaceBreak);
            }
        }
        RTC_LOG(LS_INFO) << "grayStrategy, " << summary;
    } catch (const std::exception&) {
        // A value of the wrong type ends up here. Neither out nor a process-wide setting has been
        // touched yet.
        RTC_LOG(LS_ERROR) << "parse json fail";
        return false;
    }
    // All conversions are done by now, so the settings below are applied together. Code that can
    // reject the reply belongs above this line.
    out = config;
    // An empty or missing server list leaves the earlier one in place.
    if (!ntpServers.empty()) yalo::engineRoomConfig().ntpServers = ntpServers;
    if (hasOpus) yalo::engineRoomConfig().m_opus_optimization = opus;
    if (hasNewApm) sdkUseNewApm = newApm;
    if (hasVol) sdkSilenceDetectionVol = vol;
    if (hasMaxVol) sdkSilenceDetectionMaxVol = maxVol;
    if (hasNewSubscribe) sdkUseNewSubscribe = newSubscribe;
    return true;
}

// The outcome is the return value plus sdkUseRtmps; any server addresses in the reply are not
// passed on. True means that errNo was 0 or -21.
bool Utils::requestRtcServer(const RtcServerRequest& request) {
    try {
        // Read once, so that stype, isforward and role in one URL describe the same role even if
        // it changes meanwhile. Role 0 gives push, isforward=1 and host; role 1 gives pull,
        // isforward=0 and audience.
        const int role = sdkUserRole.load();
        const std::string stage = role == 0 ? "push" : "pull";
        const std::string mode = request.roomMode == 1 ? "meeting" : "live";
        const yalo::RoomConfig& room = yalo::engineRoomConfig();
        std::string url = room.apiServer + "/s3/yrtc/";
        // Any kind other than 1 and 2 asks for origins.
        url += request.kind == 1 ? "edges" : request.kind == 2 ? "delStream" : "origins";
        url += identityQuery() + "&streamName=" + urlEncode(request.streamName) + "&mode=" + mode +
               "&gid=" + urlEncode(sdkRoomText) + "&ssp=" + urlEncode(request.ssp) +
               "&ts=" + std::to_string(getCurrentTimeMs()) + "&ctype=0";
        if (request.kind == 1) {
            url += std::string("&retweet=") + (request.retweet ? "1" : "0");
        } else {
            url += std::string("&isforward=") + (role == 0 ? "1" : "0") + "&ver=2020110301";
        }
        url += "&stype=" + stage;
        if (!room.tag.empty()) url += "&tag=" + urlEncode(room.tag);
        static const char* kRoles[] = {"host", "audience", "monitor", "whiteboard"};
        // The range test keeps the index inside the four names. For another role the parameter is
        // left out, while stype is still sent as pull.
        if (role >= 0 && role <= 3) url += std::string("&role=") + kRoles[role];
        RTC_LOG(LS_INFO) << maskForLog(url);
        std::string body, peer, debug;
        int status = 0;
        int rc = HttpHelper::get(url, body, status, peer, &debug);
        if (rc != 0 || status != 200) {
            RTC_LOG(LS_ERROR) << "get push server ip failed, url=" << maskForLog(url);
            return false;
        }
        RTC_LOG(LS_INFO) << "http response:" << maskForLog(body) << " , parseIp = " << peer;
        RTC_LOG(LS_INFO) << "http debug info : " << maskForLog(debug);
        Json::Value root;
        if (!parseJson(body, root)) {
            RTC_LOG(LS_ERROR) << "parse json file error";
            return false;
        }
        if (root.isNull()) {
            RTC_LOG(LS_ERROR) << "get push server ip  response error, json value is null";
            return false;
        }
        // Cleared before errNo is read, so that a -21 from an earlier request does not stick. A
        // request that fails before this point leaves the flag as it was.
        sdkUseRtmps = false;
        // A missing errNo reads as null, which converts to 0, so such a reply counts as success.
        int errNo = root["errNo"].asInt();
        // This code is an instruction and not an error: it switches to RTMPS, and the request
        // succeeds.
        if (errNo == -21) {
            sdkUseRtmps = true;
            RTC_LOG(LS_INFO) << "useRtmps errNo:" << errNo << ",msg:" << root["errMsg"].asString();
            return true;
        }
        if (errNo == 0) return true;
        RTC_LOG(LS_ERROR) << "errNo is not 0,errNo:" << errNo;
        return false;
    } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "get push server ip error";
        return false;
    }
}

bool Utils::requestRtmpPushUrl(std::vector<PushUrlResult>& list, bool origins) {
    return requestRtmpPushUrl(sdkStreamName, list, origins);
}

// Appends up to two addresses to list, the larger picture first, and keeps what the list already
// holds. They come from the first element of data; further elements are not read.
bool Utils::requestRtmpPushUrl(const std::string& streamName, std::vector<PushUrlResult>& list, bool origins) {
    try {
        const yalo::RoomConfig& room = yalo::engineRoomConfig();
        std::string url = room.apiServer + "/s3/live/" + (origins ? "origins" : "edges") + identityQuery() +
                          "&appName=" + urlEncode(sdkAppId) + "&streamName=" + urlEncode(streamName) +
                          "&gid=" + urlEncode(sdkRoomText);
        RTC_LOG(LS_INFO) << maskForLog(url);
        std::string body, peer, debug;
        int status = 0;
        HttpHelper::get(url, body, status, peer, &debug);
        RTC_LOG(LS_INFO) << "http response:" << maskForLog(body) << " , parseIp = " << peer;
        RTC_LOG(LS_INFO) << "http debug info : " << maskForLog(debug);
        Json::Value root;
        if (!parseJson(body, root)) {
            RTC_LOG(LS_ERROR) << "parse json file error";
            return false;
        }
        if (root.isNull()) {
            RTC_LOG(LS_ERROR) << "get push server ip  response error, json value is null";
            return false;
        }
        int errNo = root["errNo"].asInt();
        if (errNo != 0) {
            RTC_LOG(LS_ERROR) << "errNo is not 0,errNo:" << errNo << ",msg: " << root["errMsg"].asString();
            return false;
        }
        const Json::Value& data = root["data"];
        if (data.isNull()) {
            RTC_LOG(LS_INFO) << "data.empty() url get faild!";
            return false;
        }
        // Anything but a filled array gives a null value here. The next line then returns true
        // with nothing added, so a caller has to look at the list and not just at the result. A
        // missing or null data has already returned false above.
        const Json::Value first = data.isArray() ? (data.empty() ? Json::Value() : data[0]) : Json::Value();
        if (first.isNull()) return true;
        RTC_LOG(LS_INFO) << "desc:" << first["desc"].asString() << ",data size" << data.size();
        const size_t before = list.size();
        std::string fhd = first.isMember("rtmpUrl_fhd") ? first["rtmpUrl_fhd"].asString() : std::string();
        if (!fhd.empty()) {
            // The address is cut to 511 characters. The numbers before it are the width and
            // height, and the last one tells the two entries apart: 1 for rtmpUrl_fhd, 2 for
            // rtmpUrl.
            list.push_back(PushUrlResult{1280, 720, fhd.substr(0, 511), 1});
            RTC_LOG(LS_INFO) << "rtmps fhd: " << maskForLog(fhd);
        }
        std::string hd = first.isMember("rtmpUrl") ? first["rtmpUrl"].asString() : std::string();
        if (!hd.empty()) {
            list.push_back(PushUrlResult{960, 540, hd.substr(0, 511), 2});
            RTC_LOG(LS_INFO) << "rtmps hd: " << maskForLog(hd);
        }
        // Compared with the size at the start, since the list may arrive with entries. An element
        // without either address is a failure, unlike an empty array.
        if (list.size() == before) {
            RTC_LOG(LS_INFO) << "rtmps url get faild!";
            return false;
        }
        return true;
    } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "request rtmps error";
        return false;
    }
}

// On success url is set; on failure reason holds a text that starts with the common prefix. url
// may have been overwritten with an empty text when the element carries no address.
bool Utils::parseEdgesReply(const std::string& body, std::string& url, std::string& reason) {
    const std::string prefix = "subscribe stream http failed! ";
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The test for an object comes before any member access, because looking up a name in an array
    // or a number throws.
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject()) {
        reason = prefix + "url data is null";
        return false;
    }
    try {
        const int errNo = root["errNo"].asInt();
        const std::string errMsg = root["errMsg"].asString();
        if (errNo != 0) {
            reason = prefix + "errNo " + std::to_string(errNo) + " errMsg:" + errMsg;
            return false;
        }
        // The text is not used, but the conversion throws if sid is an object or an array, and the
        // reply is then refused as a parse error. A missing sid passes.
        root["sid"].asString();
        const Json::Value& data = root["data"];
        // An empty list or an element without an address plays nothing.
        if (!data.isArray() || data.empty() || !data[0].isObject()) {
            reason = prefix + "url data is null";
            return false;
        }
        url = data[0]["rtmpUrl"].asString();
        if (url.empty()) {
            reason = prefix + "url data is null";
            return false;
        }
        return true;
    } catch (const std::exception&) {
        reason = prefix + "json parse error";
        return false;
    }
}


// Undoes Base64 and then XXTEA, a block cipher that works on the whole message as 32-bit words.
// The last word of the decrypted message is the length of the text. plain is left alone unless
// that length is plausible.
bool Utils::decodeSspData(const std::string& data, const std::string& key, std::string& plain) {
    std::vector<char> bytes;
    // The lax mode puts up with stray characters and missing padding. The size is checked before
    // the words are allocated and decrypted.
    if (!rtc::Base64::DecodeFromArray(data.data(), data.size(), rtc::Base64::DO_LAX, &bytes, nullptr) ||
        bytes.empty() || bytes.size() > kSspCipherMax) {
        return false;
    }
    // Rounds up to whole words: 9 bytes give 3 words, with the missing bytes left at zero.
    const size_t n = (bytes.size() + 3) / 4;
    std::vector<uint32_t> v(n, 0);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Packs little-endian whatever the machine's byte order: byte 5 goes to word 1, shifted by
        // 8. The cast to uint8_t keeps bytes above 0x7F from being sign-extended over their
        // neighbours.
        v[i >> 2] |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << ((i & 3) * 8);
    }
    uint32_t k[4] = {0, 0, 0, 0};
    // The key is at most 16 bytes and ends at its first zero byte. A shorter one is filled up with
    // zeros, and the rest of a longer one has no effect.
    for (size_t i = 0; i < 16 && i < key.size() && key[i] != 0; ++i) {
        k[i >> 2] |= static_cast<uint32_t>(static_cast<uint8_t>(key[i])) << ((i & 3) * 8);
    }
    // A single word has no neighbour to be mixed with, so it is skipped here and refused by the
    // length test below.
    if (n > 1) {
        const uint32_t delta = 0x9E3779B9u;
        // Short messages get more rounds: 4 words give 6 + 13 = 19, and 53 words or more give 6.
        uint32_t rounds = 6 + 52 / static_cast<uint32_t>(n);
        // Decryption runs backwards, so sum starts at the value it had after the last round of
        // encryption and goes down by delta. Both wrap modulo 2^32, which the cipher relies on.
        uint32_t sum = rounds * delta;
        uint32_t y = v[0], z;
        while (rounds-- > 0) {
            const uint32_t e = (sum >> 2) & 3;
            size_t p;
            // Goes from the last word down to word 1. z is the left neighbour, still encrypted,
            // and y the right one, already restored; for the last word the right neighbour is
            // v[0].
            for (p = n - 1; p > 0; --p) {
                z = v[p - 1];
                v[p] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
                y = v[p];
            }
            // Word 0 closes the ring with the last word as its left neighbour. p is 0 after the
            // loop, so the key index is simply e.
            z = v[n - 1];
            v[0] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
            y = v[0];
            sum -= delta;
        }
    }
    const uint64_t m = v[n - 1];
    const uint64_t words = n;
    // The length must fit the words before it: with 3 words the text takes 5 to 8 bytes, all that
    // 2 padded words can hold. A wrong key mostly fails here. The first test rejects a single
    // word, for which 4 - 7 would wrap around.
    if (4 * words < 7 || m < 4 * words - 7 || m > 4 * words - 4) return false;
    plain.resize(static_cast<size_t>(m));
    // The reverse of the packing above. Since m is at most 4 * (n - 1), the length word itself is
    // not read as text.
    for (size_t i = 0; i < m; ++i) plain[i] = static_cast<char>(v[i >> 2] >> ((i & 3) * 8));
    // The text counts up to its first zero byte.
    const size_t zero = plain.find('\0');
    if (zero != std::string::npos) plain.resize(zero);
    return true;
}

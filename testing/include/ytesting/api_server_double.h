#pragma once

// The API server's endpoints that the media core's utilities call, registered
// on one ServiceDouble:
//   GET /s3/rtc/sspSec     server configuration: {"errNo","sId","data"} where
//                          data = Base64(XXTEA(configuration JSON, key))
//   GET /s3/yrtc/*         RTC schedule (origins, edges, delStream): {"errNo","errMsg"}
//   GET /s3/live/*         RTMP push addresses: {"errNo","errMsg","data":[{desc,rtmpUrl_fhd,rtmpUrl}]}
//   GET /s3/live/edges     play addresses once setEdges or setEdgesRaw was called:
//                          {"errNo","errMsg","sid","data":[{"rtmpUrl"},...]}; until then
//                          the push-address reply above
//   GET /rtcrecordproxy/*  cloud recording (recordbegin, recordstop,
//                          recordmicbegin, recordmicend): status and body set
//                          by setRecordReply, 200 {"errNo":0} by default
//   POST /uploader/v1/upload  log upload (multipart): {"errNo":0}
//   POST /moss-lantern/publish/add  event report (form field "data", the
//                          body kept raw in the request record): {"errNo":0}
// Replies can be changed at any time; requests are recorded by the double.

#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "ytesting/service_double.h"

namespace ytesting {

class ApiServerDouble {
public:
    // Registers the routes on service (which outlives this object's use).
    explicit ApiServerDouble(ServiceDouble& service);

    // The configuration reply: configJson enciphered with key.
    void setSspConfig(const std::string& configJson, const std::string& key, const std::string& sId = "sid-1");
    // A reply body of the caller's own for the configuration request.
    void setSspRawReply(const std::string& body);
    void setScheduleReply(int errNo, const std::string& errMsg = std::string());
    // Push addresses; an empty text leaves the key out. withData false: no "data".
    void setPushUrls(const std::string& fhd, const std::string& hd, int errNo = 0, bool withData = true);

    void setRecordReply(int status, const std::string& body = "{\"errNo\":0}");

    // Play addresses of the edge lookup, one "data" entry each.
    void setEdges(const std::vector<std::string>& rtmpUrls, int errNo = 0, const std::string& errMsg = std::string());
    // A reply of the caller's own for the edge lookup (empty data, garbage, errors).
    void setEdgesRaw(const std::string& body, int status = 200);
    // The edge lookup answers with the push addresses again.
    void clearEdges();

    // XXTEA (byte-array convention, length word appended) and Base64, as the
    // service enciphers the configuration.
    static std::string xxteaEncrypt(const std::string& plain, const std::string& key);
    // The same over words the caller laid out (at least two; the last is
    // the length word, which the caller may set to anything).
    static std::string xxteaEncryptWords(std::vector<uint32_t> words, const std::string& key);
    static std::string base64(const std::string& bytes);

private:
    ServiceDouble& service_;
    std::mutex mutex_;
    std::string sspBody_;
    std::string scheduleBody_;
    std::string pushBody_;
    bool edgesSet_ = false;
    std::string edgesBody_;
    int edgesStatus_ = 200;
    int recordStatus_ = 200;
    std::string recordBody_ = "{\"errNo\":0}";
};

}  // namespace ytesting

// Blocking HTTP calls of the media core over libcurl: GET, URL-encoded form
// POST and multipart POST. Each call performs one transfer on the calling
// thread and returns libcurl's result code (0 success; 2 when no handle could
// be made). Callers count a call as successful only for result 0 and status 200.
#pragma once

#include <atomic>
#include <string>

struct MultipartRequest {
    std::string value;        // a file path (kind 0) or a data text (kind 1)
    int kind = 0;             // 0 log upload, 1 data
    int connectTimeoutMs = 10000;
    int totalTimeoutSec = 60;
};

class HttpHelper {
public:
    struct Timeouts {
        long getConnectMs = 10000;
        long getTotalMs = 15000;
        long formConnectMs = 5000;
        long formTotalMs = 10000;
    };
    // Timeouts of the GET and the form POST (tests shorten them).
    static void setTimeouts(const Timeouts& timeouts);
    static Timeouts timeouts();

    // Certificate authorities HTTPS peers are checked against: the file set
    // here, else the "ca_file" setting of the media core's config.ini, else
    // the system's store. Verification is never switched off.
    static void setCaFile(const std::string& path);
    static std::string caFile();

    // The most bytes of a reply body kept: the value set here, else the
    // "http_max_reply_bytes" setting of the media core's config.ini, else
    // 16 MiB. A longer reply ends the transfer with result 23 (write error).
    static void setMaxReplyBytes(size_t bytes);  // 0: back to the setting
    static size_t maxReplyBytes();

    // Only http and https are spoken, for requests and redirect targets alike
    // (another scheme ends the call with result 1, unsupported protocol).
    //
    // debug, when given, is cleared and receives libcurl's verbose transcript,
    // one "%Y-%m-%d %H:%M:%S mmm" stamped piece per line: only its text parts
    // (informational lines and headers), never bodies or TLS records. It may
    // hold tokens: pass it through Utils::maskForLog before logging it.
    // cause, when given, receives the cause of a failed transfer in a log
    // reader's words (platform_os::curlTransferCause), empty after a transfer
    // that completed.
    static int get(const std::string& url, std::string& response, int& httpStatus, std::string& peerAddress,
                   std::string* debug = nullptr, std::string* cause = nullptr);
    // cancel, when given and set, ends the transfer early (result 42, aborted).
    static int postForm(const std::string& url, const std::string& body, std::string& response, int& httpStatus,
                        std::string* debug = nullptr, const std::atomic<bool>* cancel = nullptr);
    static int postMultipart(const std::string& url, std::string& response, int& httpStatus, MultipartRequest request);

    // The "logId" of a log upload: the file name without folder and extension
    // ("\\" and "/" both separate folders).
    static std::string logIdOf(const std::string& path);
    // The "uid" field of a log upload for the process identity.
    static std::string uploadUid();
};

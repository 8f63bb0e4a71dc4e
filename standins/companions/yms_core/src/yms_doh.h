#pragma once

// Name resolution over DNS-over-HTTPS (RFC 8484 wire format, POST) for the
// requests that ask for it. Answers are kept with their time to live in the
// cache file FileUtils::file_path.

#include <cstdint>
#include <string>

#include "yms_core/yms_core_export.h"

namespace yms_core {

// The address (IPv4, dotted) of `host` through the resolver; false when the
// resolver is stopped or cannot answer.
bool dohResolve(const std::string& host, std::string* address);

// Wire format helpers (exposed for the fuzz harness and tests).
YMS_CORE_API std::string dohBuildQuery(const std::string& host, uint16_t id);
// The first A record of an answer to `id` and its time to live; false for a
// malformed, truncated or unsuccessful answer.
YMS_CORE_API bool dohParseAnswer(const std::string& reply, uint16_t id, std::string* address, uint32_t* ttlSec);

// One POST of a query to the DNS-over-HTTPS server (the HTTP client's exchange).
bool dohExchange(const std::string& url, const std::string& query, std::string* reply);

}  // namespace yms_core

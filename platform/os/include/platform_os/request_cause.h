#pragma once

#include <string>

namespace platform_os {

// What log lines say of a failed request to a service, in one form for every
// component: "host[<host>:<port>] path[<path>] cause[<cause>]".

// The cause of a failed libcurl transfer (its CURLcode, the CURLINFO_OS_ERRNO
// value and the library's text) in words a log reader acts on: "connection
// refused", "time-out: ...", "name not resolved: ...", "TLS: ...", "reply is
// not HTTP: ..." (another program holds the port), "no reply: ..."; other
// failures keep the library's own text.
std::string curlTransferCause(int curlCode, long osErrno, const std::string& detail);

// The cause of a transfer that completed with a reply: "HTTP status <n>" for
// a status outside 2xx, and for a body that is not JSON ", reply is not
// JSON" with its first 64 bytes (masked, control characters as '.'); empty
// for a 2xx JSON reply.
std::string replyCause(int status, const std::string& body, bool bodyIsJson);

// "host[<host>:<port>] path[<path>] cause[<cause>]" for the URL (the port the
// scheme's default when the URL names none; user information and query left
// out), the path and the cause masked with the one masker (credential values
// and the account's ids left out).
std::string failedRequestText(const std::string& url, const std::string& cause);

}  // namespace platform_os

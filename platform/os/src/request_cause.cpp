#include "platform_os/request_cause.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>

#include "platform_os/text.h"

namespace platform_os {

namespace {

std::string masked(const std::string& text) { return maskSecrets(text, accountKeys(), MaskStyle::kOmit); }

std::string hostAndPort(const std::string& url, std::string* path) {
  size_t begin = url.find("://");
  const std::string scheme = begin == std::string::npos ? std::string() : url.substr(0, begin);
  begin = begin == std::string::npos ? 0 : begin + 3;
  size_t end = url.find_first_of("/?#", begin);
  std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  size_t pathEnd = end == std::string::npos ? end : url.find_first_of("?#", end);
  *path = end == std::string::npos || url[end] != '/' ? "/" : url.substr(end, pathEnd - end);
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
    authority += scheme == "https" ? ":443" : ":80";
  return authority;
}

}  // namespace

std::string curlTransferCause(int curlCode, long osErrno, const std::string& detail) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ECONNREFUSED) return "connection refused";
      return osErrno ? std::string("could not connect: ") + std::strerror(static_cast<int>(osErrno)) : detail;
    case CURLE_OPERATION_TIMEDOUT:
      return "time-out: " + detail;
    case CURLE_COULDNT_RESOLVE_HOST:
      return "name not resolved: " + detail;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "TLS: " + detail;
    case CURLE_WEIRD_SERVER_REPLY:
      return "reply is not HTTP: " + detail;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // A reply without an HTTP status line: something else holds the port.
      if (detail.find("HTTP/0.9") != std::string::npos) return "reply is not HTTP: " + detail;
      return detail.empty() ? "transfer error " + std::to_string(curlCode) : detail;
    case CURLE_GOT_NOTHING:
      return "no reply: " + detail;
    default:
      return detail.empty() ? "transfer error " + std::to_string(curlCode) : detail;
  }
}

std::string replyCause(int status, const std::string& body, bool bodyIsJson) {
  constexpr size_t kBodyExcerpt = 64;
  std::string cause;
  if (status < 200 || status >= 300) cause = "HTTP status " + std::to_string(status);
  if (!bodyIsJson) {
    // Masked whole first, so that the cut cannot leave part of a secret.
    std::string excerpt = masked(body);
    if (excerpt.size() > kBodyExcerpt) excerpt = excerpt.substr(0, kBodyExcerpt) + "...";
    for (char& ch : excerpt)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '.';
    cause += cause.empty() ? "reply is not JSON" : ", reply is not JSON";
    cause += ": \"" + excerpt + "\"";
  }
  return cause;
}

std::string failedRequestText(const std::string& url, const std::string& cause) {
  std::string path;
  const std::string host = hostAndPort(url, &path);
  return "host[" + host + "] path[" + masked(path) + "] cause[" + masked(cause) + "]";
}

}  // namespace platform_os

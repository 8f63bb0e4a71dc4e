#include "platform_os/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace platform_os {

std::string percentEncode(const std::string& text, const char* keep, bool spaceAsPlus) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || (c != 0 && keep && std::strchr(keep, c))) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void appendJsonQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

namespace {

bool isKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool startsWithNoCase(const std::string& s, size_t pos, const char* what) {
  for (size_t i = 0; what[i]; ++i) {
    if (pos + i >= s.size()) return false;
    char c = s[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char w = what[i];
    if (w >= 'A' && w <= 'Z') w = static_cast<char>(w - 'A' + 'a');
    if (c != w) return false;
  }
  return true;
}

// Length of a percent-encoded byte at pos: once encoded ("%3D") at level 1,
// twice ("%253D") at level 2, either at level 0; 0 when it is not there.
size_t matchEncoded(const std::string& s, size_t pos, const char* hex, int level = 0) {
  std::string once = std::string("%") + hex;
  std::string twice = std::string("%25") + hex;
  if (level != 1 && startsWithNoCase(s, pos, twice.c_str())) return twice.size();
  if (level != 2 && startsWithNoCase(s, pos, once.c_str())) return once.size();
  return 0;
}

// Length of a closing quote after a key: ", ', \" (JSON inside JSON) or %22.
// A quote is a run of backslashes (one for each level of JSON held inside
// JSON) and then ' or ".
size_t quoteRun(const std::string& s, size_t pos) {
  size_t p = pos;
  while (p < s.size() && s[p] == '\\') ++p;
  if (p < s.size() && (s[p] == '"' || s[p] == '\'')) return p + 1 - pos;
  if (p > pos) return 0;
  return matchEncoded(s, pos, "22");
}

// Whether the quote character at pos ends a value quoted with `depth`
// backslashes: the backslashes before it, unescaped level by level, leave
// it unescaped.
bool closesValue(const std::string& s, size_t pos, size_t depth) {
  size_t b = 0;
  while (b < pos && s[pos - 1 - b] == '\\') ++b;
  for (size_t level = 0; level < depth; ++level) {
    if (b % 2 == 0) return true;  // a quote of an outer level: the value ends anyway
    b = (b - 1) / 2;
  }
  return b % 2 == 0;
}

bool isBareValueEnd(char c) {
  switch (c) {
    case '&': case ' ': case '\t': case '\r': case '\n': case '"': case '\'': case ',': case ';': case '}':
    case ']': case '#': case '<': case '>': case '\\': case '\0':
      return true;
    default:
      return false;
  }
}

bool endsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && startsWithNoCase(s, s.size() - n, suffix);
}

// End of the array or object that opens at pos ('[' or '{'): the index of
// its matching close, with brackets inside quoted strings skipped; the end of
// the text when it is cut off.
size_t matchingClose(const std::string& s, size_t pos) {
  size_t depth = 0;
  char quote = 0;
  for (size_t p = pos; p < s.size(); ++p) {
    const char c = s[p];
    if (quote) {
      if (c == '\\') {
        ++p;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return p;
    }
  }
  return s.size();
}

// An HTTP authorization value ("Bearer X", "Basic X") holds blanks: a bare
// one runs to the end of the line.
bool isAuthorizationKey(const std::string& key) { return endsWithNoCase(key, "authorization"); }

// A cookie header ("Cookie: a=1; b=2", "Set-Cookie: id=S; Path=/") holds
// blanks and semicolons: a bare one runs to the end of the line.
bool isCookieKey(const std::string& key) { return endsWithNoCase(key, "cookie") || endsWithNoCase(key, "cookies"); }

// The SDP dump names the ICE password's length ("ice_pwd:24"); an ICE
// password has at least 22 characters, so three digits or fewer are a length.
bool isIcePasswordLength(const std::string& key, const std::string& value) {
  if (!(endsWithNoCase(key, "ice_pwd") || endsWithNoCase(key, "ice-pwd") || endsWithNoCase(key, "icepwd"))) return false;
  if (value.empty() || value.size() > 3) return false;
  for (char c : value)
    if (c < '0' || c > '9') return false;
  return true;
}

void writeMasked(std::string& out, const std::string& key, const std::string& value, MaskStyle style) {
  if (style == MaskStyle::kOmitButStarPasswords) {
    const bool password = endsWithNoCase(key, "pwd") || endsWithNoCase(key, "passwd") || endsWithNoCase(key, "password");
    style = password ? MaskStyle::kStars : MaskStyle::kOmit;
  }
  if (style == MaskStyle::kOmit) return;
  if (style == MaskStyle::kStars) {
    out += "***";
    return;
  }
  size_t keep = value.size() > 2 ? 2 : 0;
  out.append(value, 0, keep);
  out.append(value.size() - keep, '*');
}

}  // namespace

std::string fileNamePart(std::string text) {
  for (char& c : text) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (text == "." || text == "..") text = "_";
  return text;
}

bool isSecretKey(const std::string& key) {
  static const char* const kSuffixes[] = {"token",     "sign",      "signature", "password", "passwd",
                                          "pwd",       "secret",    "appkey",    "app_key",  "accesskey",
                                          "secretkey", "auth_key",  "authkey",   "ticket",   "usersig",
                                          "encryptkey", "decode_key", "apikey",   "api_key",  "api-key",
                                          "streamkey", "stream_key", "sig",     "credential", "credentials",
                                          "authorization", "passphrase", "key", "session", "sessionid",
                                          "session_id", "session-id", "sessid", "jwt", "cookie", "cookies",
                                          "csrf", "xsrf"};
  std::string k;
  k.reserve(key.size());
  for (char c : key) k += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const char* suffix : kSuffixes) {
    const size_t n = std::strlen(suffix);
    if (k.size() >= n && k.compare(k.size() - n, n, suffix) == 0) return true;
  }
  return false;
}

namespace {

bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The text of every XML element named by a credential key
// ("<SessionToken>S</SessionToken>", "<ns:sign alg=\"x\">S</ns:sign>") masked up
// to the element's end tag, or up to the next tag when the end tag is not there.
template <typename IsSecret>
std::string maskXmlElements(const std::string& text, MaskStyle style, const IsSecret& secret) {
  std::string out;
  size_t copied = 0;
  const size_t n = text.size();
  for (size_t lt = text.find('<'); lt != std::string::npos && lt + 1 < n; lt = text.find('<', lt + 1)) {
    size_t p = lt + 1;
    size_t local = p;
    while (p < n && (isKeyChar(text[p]) || text[p] == ':' || text[p] == '.')) {
      if (text[p] == ':') local = p + 1;
      ++p;
    }
    if (local >= p || p >= n || (text[p] != '>' && text[p] != ' ' && text[p] != '\t' && text[p] != '/')) continue;
    const std::string name = text.substr(lt + 1, p - lt - 1);
    const std::string key = text.substr(local, p - local);
    if (!secret(key)) continue;
    const size_t gt = text.find('>', p);
    if (gt == std::string::npos) break;
    if (text[gt - 1] == '/') continue;  // an empty element
    const size_t valueStart = gt + 1;
    size_t valueEnd = valueStart;
    for (size_t close = text.find("</", valueStart);; close = text.find("</", close + 2)) {
      if (close == std::string::npos) {
        valueEnd = n;
        break;
      }
      if (startsWithNoCase(text, close + 2, name.c_str()) &&
          (close + 2 + name.size() >= n || !isKeyChar(text[close + 2 + name.size()]))) {
        valueEnd = close;
        break;
      }
    }
    if (valueEnd == valueStart || valueStart < copied) continue;
    out.append(text, copied, valueStart - copied);
    writeMasked(out, key, text.substr(valueStart, valueEnd - valueStart), style);
    copied = valueEnd;
    lt = valueEnd > lt ? valueEnd - 1 : lt;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

std::string maskWith(const std::string& input, MaskStyle style, const std::vector<std::string>* extraKeys) {
  auto secret = [extraKeys](const std::string& key) {
    if (isSecretKey(key)) return true;
    if (extraKeys)
      for (const auto& extra : *extraKeys)
        if (equalsNoCase(key, extra)) return true;
    return false;
  };
  const std::string text = input.find('<') == std::string::npos ? input : maskXmlElements(input, style, secret);
  std::string out;
  size_t copied = 0;  // text[copied, i) is still to be copied into out
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (!isKeyChar(text[i])) {
      ++i;
      continue;
    }
    const size_t keyStart = i;
    while (i < n && isKeyChar(text[i])) ++i;
    const size_t keyEnd = i;
    // Separator: optional closing quote, blanks, then ':' or '=' (or their
    // percent-encoded forms), then blanks.
    size_t k = keyEnd;
    const size_t closing = quoteRun(text, k);
    k += closing;
    while (k < n && (text[k] == ' ' || text[k] == '\t' || (closing && (text[k] == '\r' || text[k] == '\n')))) ++k;
    int level = 0;  // how often the text around the separator is percent-encoded
    if (k < n && (text[k] == ':' || text[k] == '=')) {
      ++k;
    } else if (size_t e = matchEncoded(text, k, "3D") ? matchEncoded(text, k, "3D") : matchEncoded(text, k, "3A")) {
      k += e;
      level = e == 3 ? 1 : 2;
    } else {
      continue;
    }
    if (!secret(text.substr(keyStart, keyEnd - keyStart))) continue;
    while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
    {
      // JSON may break the line after the colon; a bare value never follows a line break.
      size_t j = k;
      while (j < n && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) ++j;
      if (j > k && quoteRun(text, j) && text[j] != '%') k = j;
    }
    // The value: quoted up to the same quote, or bare up to a delimiter.
    size_t valueStart = k;
    size_t valueEnd = k;
    std::string quote;
    if (size_t q = quoteRun(text, k); q && text[k] != '%') {
      quote = text.substr(k, q);
    } else if (size_t e = level ? matchEncoded(text, k, "22", level) : 0) {
      quote = text.substr(k, e);
    }
    if (quote.empty() && !level && k < n && (text[k] == '[' || text[k] == '{')) {
      // An array or an object: every member of it is masked, brackets kept.
      valueStart = k + 1;
      valueEnd = matchingClose(text, k);
    } else if (!quote.empty()) {
      valueStart = k + quote.size();
      if (quote.back() == '"' || quote.back() == '\'') {
        const size_t depth = quote.size() - 1;
        size_t e = valueStart;
        while (e < n && !(text[e] == quote.back() && closesValue(text, e, depth))) ++e;
        // The backslashes before the closing quote stay outside the mask.
        size_t end = e < n ? e : n;
        while (e < n && end > valueStart && text[end - 1] == '\\') --end;
        valueEnd = end;
      } else {
        size_t e = text.find(quote, valueStart);
        valueEnd = e == std::string::npos ? n : e;
      }
    } else if (!level && isCookieKey(text.substr(keyStart, keyEnd - keyStart))) {
      size_t e = valueStart;
      while (e < n && text[e] != '\r' && text[e] != '\n' && text[e] != '"' && text[e] != '\'' && text[e] != '}') ++e;
      while (e > valueStart && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
      valueEnd = e;
    } else if (!level && isAuthorizationKey(text.substr(keyStart, keyEnd - keyStart))) {
      size_t e = valueStart;
      while (e < n && text[e] != '\r' && text[e] != '\n' && text[e] != '"' && text[e] != '\'' && text[e] != ',' &&
             text[e] != ';' && text[e] != '}' && text[e] != '&')
        ++e;
      while (e > valueStart && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
      valueEnd = e;
    } else {
      size_t e = valueStart;
      while (e < n && !isBareValueEnd(text[e])) {
        if (level && text[e] == '%' &&
            (matchEncoded(text, e, "26", level) || matchEncoded(text, e, "22", level) ||
             matchEncoded(text, e, "20", level) || matchEncoded(text, e, "2C", level)))
          break;
        ++e;
      }
      valueEnd = e;
    }
    if (valueEnd == valueStart || (quote.empty() && isIcePasswordLength(text.substr(keyStart, keyEnd - keyStart),
                                                                         text.substr(valueStart, valueEnd - valueStart)))) {
      i = valueEnd > valueStart ? valueEnd : valueStart;
      continue;
    }
    out.append(text, copied, valueStart - copied);
    writeMasked(out, text.substr(keyStart, keyEnd - keyStart), text.substr(valueStart, valueEnd - valueStart), style);
    copied = valueEnd;
    i = valueEnd;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

std::string maskSecrets(const std::string& text, MaskStyle style) { return maskWith(text, style, nullptr); }

std::string maskSecrets(const std::string& text, const std::vector<std::string>& extraKeys, MaskStyle style) {
  return maskWith(text, style, &extraKeys);
}

const std::vector<std::string>& accountKeys() {
  // Never destroyed: threads that log go on masking while the process exits.
  static const std::vector<std::string>* const kKeys = new std::vector<std::string>{"appId", "app_id"};
  return *kKeys;
}

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool endsWithText(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

namespace {

// Query keys whose values are no secret and help whoever reads a log: ids,
// times, versions and formats. Every other query value is masked.
bool isHarmlessQueryKey(const std::string& lowerKey) {
  static const char* const kKeys[] = {"uid",  "userid", "roomid", "ts",   "time", "txtime", "expires",
                                      "v",    "ver",    "version", "type", "format", "fmt",  "vhost",
                                      "lang", "codec"};
  for (const char* k : kKeys)
    if (lowerKey == k) return true;
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key as its reader takes it: percent-decoded (however often it was
// encoded), in lower case.
std::string decodedKey(std::string key) {
  for (int round = 0; round < 3 && key.find('%') != std::string::npos; ++round) {
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
      int hi, lo;
      if (key[i] == '%' && i + 2 < key.size() && (hi = hexValue(key[i + 1])) >= 0 && (lo = hexValue(key[i + 2])) >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else {
        out += key[i];
      }
    }
    if (out == key) break;
    key = out;
  }
  return lowerCase(key);
}

// "***" in place of text, the backslashes that end it kept (they escape the
// quote after a URL inside JSON text).
void appendMaskedKeepingEscapes(std::string& out, const std::string& text) {
  size_t keep = text.size();
  while (keep > 0 && text[keep - 1] == '\\') --keep;
  if (keep == 0) {
    out += text;
    return;
  }
  out += "***";
  out.append(text, keep, std::string::npos);
}

// The query text (after '?', before any '#') with every value masked but
// those of harmless keys; a parameter without '=' (a bare token) is masked
// whole. Values the credential masker already masked ("***", or left out)
// stay as it wrote them.
std::string maskQueryValues(const std::string& query) {
  std::string out;
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string param = query.substr(at, end - at);
    const size_t eq = param.find('=');
    if (eq == std::string::npos) {
      if (param.empty() || param == "***") out += param;
      else appendMaskedKeepingEscapes(out, param);
    } else {
      const std::string key = param.substr(0, eq), value = param.substr(eq + 1);
      out += key;
      out += '=';
      if (value.empty() || value == "***" || isHarmlessQueryKey(decodedKey(key))) out += value;
      else appendMaskedKeepingEscapes(out, value);
    }
    if (end < query.size()) out += '&';
    at = end + 1;
  }
  return out;
}

// Whether a path segment of a playlist or segment address looks like an
// access token: a key=value pair (Akamai's "__token__=exp=...~hmac=..."), or
// a long opaque run of letters and digits both.
bool isTokenSegment(const std::string& segment) {
  if (segment.find('=') != std::string::npos) return true;
  if (segment.size() < 16) return false;
  bool letter = false, digit = false;
  for (char c : segment) {
    if (std::isalpha(static_cast<unsigned char>(c))) letter = true;
    else if (std::isdigit(static_cast<unsigned char>(c))) digit = true;
    else if (c != '-' && c != '_' && c != '~' && c != '+' && c != '%') return false;
  }
  return letter && digit;
}

// Addresses of HLS and DASH playlists and segments, whose path may carry the
// access token.
bool isStreamingFile(const std::string& lowerSegment) {
  for (const char* ext : {".m3u8", ".m3u", ".mpd", ".ts", ".m4s", ".m4a", ".m4v", ".aac", ".mp4"})
    if (endsWithText(lowerSegment, ext) && lowerSegment.size() > std::strlen(ext)) return true;
  return false;
}

std::string maskOneUrl(const std::string& url, const std::vector<std::string>* extraKeys, MaskStyle style) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return maskWith(url, style, extraKeys);
  const size_t hostStart = scheme + 3;
  // The user information ("user:password@" before the host) and the fragment
  // never show; the query keeps its shape with its values masked.
  std::string shown = url;
  const size_t fragment = shown.find('#', hostStart);
  if (fragment != std::string::npos && fragment + 1 < shown.size()) {
    std::string rest;
    appendMaskedKeepingEscapes(rest, shown.substr(fragment + 1));
    shown.replace(fragment + 1, std::string::npos, rest);
  }
  const size_t authorityEnd = shown.find_first_of("/?#", hostStart);
  const size_t at = shown.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 1);
  if (at != std::string::npos && at >= hostStart && (authorityEnd == std::string::npos || at < authorityEnd))
    shown.replace(hostStart, at - hostStart, "***");
  std::string out = maskWith(shown, style, extraKeys);
  {
    const size_t q = out.find('?', hostStart);
    const size_t f = out.find('#', hostStart);
    if (q != std::string::npos && (f == std::string::npos || q < f)) {
      const size_t qEnd = f == std::string::npos ? out.size() : f;
      out.replace(q + 1, qEnd - q - 1, maskQueryValues(out.substr(q + 1, qEnd - q - 1)));
    }
  }

  // The stream key, in the path: after the application name of an RTMP or
  // WebRTC address, the last path segment of an HTTP-FLV one (its ".flv"
  // kept); the token segments of an HLS or DASH address.
  const std::string name = lowerCase(out.substr(0, scheme));
  const size_t query = out.find_first_of("?#", hostStart);
  const size_t pathEnd = query == std::string::npos ? out.size() : query;
  const size_t path = out.find('/', hostStart);
  if (path == std::string::npos || path >= pathEnd) return out;
  if (name == "rtmp" || name == "rtmps" || name == "rtmpt" || name == "rtmpe" || name == "webrtc") {
    const size_t key = out.find('/', path + 1);  // after the application name
    if (key == std::string::npos || key + 1 >= pathEnd) return out;
    return out.replace(key + 1, pathEnd - key - 1, "***");
  }
  if (name == "http" || name == "https") {
    const size_t last = out.rfind('/', pathEnd - 1);
    const std::string segment = lowerCase(out.substr(last + 1, pathEnd - last - 1));
    if (endsWithText(segment, ".flv") && segment.size() > 4) return out.replace(last + 1, segment.size() - 4, "***");
    if (!isStreamingFile(segment)) return out;
    std::string masked = out.substr(0, path);
    for (size_t p = path; p < pathEnd;) {
      size_t next = out.find('/', p + 1);
      if (next == std::string::npos || next > pathEnd) next = pathEnd;
      std::string part = out.substr(p + 1, next - p - 1);
      masked += '/';
      if (next == pathEnd) {
        // The file: its name but for the extension.
        const size_t dot = part.rfind('.');
        const std::string stem = part.substr(0, dot);
        masked += isTokenSegment(stem) ? "***" + part.substr(dot) : part;
      } else {
        masked += isTokenSegment(part) ? "***" : part;
      }
      p = next;
    }
    return masked + out.substr(pathEnd);
  }
  return out;
}

// The next "://" at or after from, or its JSON-escaped form ":\/\/" (a URL in
// JSON text written with escaped slashes); len is set to the length of the one found.
size_t findSchemeSeparator(const std::string& text, size_t from, size_t* len) {
  const size_t plain = text.find("://", from);
  const size_t escaped = text.find(":\\/\\/", from);
  *len = escaped < plain ? 5 : 3;
  return std::min(plain, escaped);
}

// A URL as JSON writes it with escaped slashes, masked as the plain one is and
// written back escaped.
std::string maskEscapedUrl(const std::string& url, const std::vector<std::string>* extraKeys, MaskStyle style) {
  std::string plain;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '\\' && i + 1 < url.size() && url[i + 1] == '/') ++i;
    plain += url[i];
  }
  std::string out;
  for (char c : maskOneUrl(plain, extraKeys, style)) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string maskUrls(const std::string& text, const std::vector<std::string>* extraKeys, MaskStyle style) {
  auto schemeChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
  size_t sepLen = 3;
  if (findSchemeSeparator(text, 0, &sepLen) == std::string::npos) return maskWith(text, style, extraKeys);
  std::string out;
  size_t at = 0;
  for (size_t sep; (sep = findSchemeSeparator(text, at, &sepLen)) != std::string::npos;) {
    const bool escaped = sepLen == 5;
    size_t begin = sep;
    while (begin > at && schemeChar(text[begin - 1])) --begin;
    // The URL ends at a blank, a quote, a character no URL holds unescaped, or
    // a closing bracket it did not open ("url[rtmp://h/live/k]"; "[::1]" is a host).
    // An escaped one holds no backslash but those of its slashes.
    size_t end = sep + sepLen;
    int brackets = 0, parentheses = 0;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || std::strchr("<>{}|^`", c)) break;
      if (escaped && c == '\\') {
        if (end + 1 < text.size() && text[end + 1] == '/') {
          ++end;
          continue;
        }
        break;
      }
      if (c == '[') ++brackets;
      if (c == '(') ++parentheses;
      if ((c == ']' && brackets-- == 0) || (c == ')' && parentheses-- == 0)) break;
    }
    // An arrow right after it ("==>") is no part of it.
    if (end < text.size() && (text[end] == '>' || text[end] == '<' || text[end] == '|'))
      while (end > sep + sepLen && (text[end - 1] == '=' || text[end - 1] == '-')) --end;
    // A URL written right after another one ("a==>rtmp://...", a query value
    // "redirect=rtmp://...") is masked as a URL of its own.
    size_t nextLen = 3;
    for (size_t next = findSchemeSeparator(text, sep + sepLen, &nextLen); next != std::string::npos && next < end;
         next = findSchemeSeparator(text, next + nextLen, &nextLen)) {
      size_t nextBegin = next;
      while (nextBegin > sep + sepLen && schemeChar(text[nextBegin - 1])) --nextBegin;
      if (nextBegin < next) {
        // An arrow between the two ("==>", "->") belongs to neither; a query
        // key's '=' stays with its key.
        end = nextBegin;
        size_t marks = end;
        while (marks > sep + sepLen && std::strchr("=-<>|", text[marks - 1])) --marks;
        if (text.find_first_of("<>|", marks) < end) end = marks;
        break;
      }
    }
    out.append(text, at, begin - at);
    if (begin == sep)
      out.append(text, sep, end - sep);  // no scheme before it
    else if (escaped)
      out += maskEscapedUrl(text.substr(begin, end - begin), extraKeys, style);
    else
      out += maskOneUrl(text.substr(begin, end - begin), extraKeys, style);
    at = end;
  }
  out.append(text, at, std::string::npos);
  return maskWith(out, style, extraKeys);
}

}  // namespace

std::string maskStreamUrl(const std::string& url) { return maskOneUrl(url, nullptr, MaskStyle::kStars); }

std::string maskUrlsInText(const std::string& text) { return maskUrls(text, nullptr, MaskStyle::kStars); }

std::string maskUrlsInText(const std::string& text, const std::vector<std::string>& extraKeys, MaskStyle style) {
  return maskUrls(text, &extraKeys, style);
}

std::string urlWithoutQuery(const std::string& url) {
  // Keys and signatures first (a stream path ends with the stream key, masked
  // as every stream address is); masking can take a '/' out of a value, so
  // the user part is found in the text as it will be shown.
  std::string out = maskStreamUrl(url.substr(0, url.find_first_of("?#")));
  // The user part sits after the first "//" (after "scheme:" or at the start
  // of a network-path reference); a malformed address whose "//" comes later
  // is cut the same way, since the log cannot tell what the reader will take
  // for the host.
  const size_t slashes = out.find("//");
  const size_t hostStart = slashes == std::string::npos ? 0 : slashes + 2;
  const size_t hostEnd = out.find('/', hostStart);
  const size_t at = out.rfind('@', hostEnd == std::string::npos ? out.size() : hostEnd);
  if (at != std::string::npos && at >= hostStart) out.erase(hostStart, at + 1 - hostStart);
  return out;
}

size_t ReplyHead::write(char* data, size_t size, size_t count, void* sink) {
  auto* head = static_cast<ReplyHead*>(sink);
  const size_t n = size * count;
  if (!head || (n && !data)) return 0;
  if (head->text.size() < head->keep) head->text.append(data, std::min(n, head->keep - head->text.size()));
  head->total += n;
  if (head->total > head->readLimit) {
    head->cut = true;
    return 0;
  }
  return n;
}

std::string ReplyHead::forLog() const {
  std::string line = text;
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return maskSecrets(maskUrlsInText(line));
}

}  // namespace platform_os

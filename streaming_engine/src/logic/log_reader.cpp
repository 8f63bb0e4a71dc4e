/*
 * Turns an engine log, enciphered or plain, into lines a terminal can show. Bytes go from readLog
 * into LogLineReader::feed, which cuts them at '\n' and keeps an unfinished line until more
 * arrives. endLine hands a complete line to logLinesOf, which deciphers it, checks that the result
 * is text, then splits and escapes it. The pending line, the skip flag and the line count live on
 * between calls, so finish has to follow the last feed, or a final line without a line end is
 * never written.
 */
#include "log_reader.h"

#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <utility>

#include "yms_core/yms_utils.h"

namespace yms {

namespace {

// Log text: no control characters but line ends and tabs.
bool isText(const std::string& text) {
  // Bytes from 0x80 up pass here whether or not they form valid UTF-8; escapeForTerminal deals
  // with those later.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f) return false;
  return true;
}

// Code points a terminal acts on or that reorder or break what it shows.
bool isHiddenCodePoint(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9f) || cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x2028 && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

void appendEscape(std::string& out, const char* format, unsigned value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

// Length of the well-formed UTF-8 sequence at text[at] (0 when it is not
// one) and its code point.
size_t utf8Sequence(const std::string& text, size_t at, uint32_t* cp) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  size_t len;
  uint32_t value, min;
  if (c >= 0xc2 && c <= 0xdf) len = 2, value = c & 0x1f, min = 0x80;
  else if (c >= 0xe0 && c <= 0xef) len = 3, value = c & 0x0f, min = 0x800;
  else if (c >= 0xf0 && c <= 0xf4) len = 4, value = c & 0x07, min = 0x10000;
  else return 0;
  if (at + len > text.size()) return 0;
  // Each continuation byte adds six bits: for e2 80 ae the value goes 0x2, 0x80, 0x202e.
  for (size_t i = 1; i < len; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xc0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3f);
  }
  // Rejects longer encodings than needed (e0 80 80 gives 0, below 0x800), surrogates and values
  // past the Unicode range.
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *cp = value;
  return len;
}

}  // namespace

std::string logKeySetting() {
  wchar_t buf[64];
  const int n = yms_core::YmsCoreGetIniConfig(L"log_key", buf, 64);
  if (n > 0) {
    const std::string key = yms_core::wstring_to_utf8(std::wstring(buf, static_cast<size_t>(n)));
    // The length is counted in UTF-8 bytes, so eight non-ASCII characters do not qualify and the
    // built-in key is used.
    if (key.size() == 8) return key;
  }
  return std::string(reinterpret_cast<const char*>(LineCipher::kDefaultKey), 8);
}

std::string escapeForTerminal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) appendEscape(out, "\\x%02x", c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = utf8Sequence(text, i, &cp);
    if (len == 0) {
      appendEscape(out, "\\x%02x", c);
      // Moves on by one byte only, so a valid character after a broken lead byte still shows: e2
      // 41 becomes \xe2 followed by A.
      ++i;
    } else if (isHiddenCodePoint(cp)) {
      appendEscape(out, "\\u%04x", cp);
      i += len;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

bool logLinesOf(const std::string& fileLine, const LineCipher& cipher, std::vector<std::string>* lines) {
  lines->clear();
  std::string text;
  if (!cipher.decode(fileLine, &text)) {
    lines->push_back(escapeForTerminal(fileLine));
    return true;
  }
  if (!isText(text)) return false;
  // The engine writes its lines with CR LF; each '\n' ends one.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    size_t stop = end;
    // Only a '\r' right before '\n' is dropped; one elsewhere comes out as \x0d.
    if (ended && stop > at && text[stop - 1] == '\r') --stop;
    lines->push_back(escapeForTerminal(text.substr(at, stop - at)));
    at = ended ? end + 1 : end;
  }
  // Text that deciphers to nothing still yields one empty line.
  if (lines->empty()) lines->emplace_back();
  return true;
}

LogLineReader::LogLineReader(const LineCipher& cipher, std::ostream& out, TooLong tooLong, size_t maxLine)
    : cipher_(cipher), out_(out), tooLong_(std::move(tooLong)), maxLine_(maxLine) {}

void LogLineReader::feed(const char* data, size_t size) {
  for (size_t at = 0; at < size;) {
    const void* found = std::memchr(data + at, '\n', size - at);
    const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
    if (!skipping_) {
      // Tested before appending, so line_ never grows past maxLine_; a line of exactly that length
      // is kept.
      if (line_.size() + (end - at) > maxLine_) {
        skipping_ = true;
        line_.clear();
        line_.shrink_to_fit();
        // endLine has not counted this line yet, hence the + 1.
        reading_.tooLong.push_back(reading_.lines + 1);
        if (tooLong_) tooLong_(reading_.lines + 1);
      } else {
        line_.append(data + at, end - at);
      }
    }
    if (!found) break;
    endLine();
    at = end + 1;
  }
}

void LogLineReader::finish() {
  if (skipping_ || !line_.empty()) endLine();
}

void LogLineReader::endLine() {
  // Counts skipped and empty lines too, so reported numbers match the file's own.
  ++reading_.lines;
  const bool skipped = skipping_;
  skipping_ = false;
  std::string line;
  line.swap(line_);
  if (skipped) return;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return;
  if (!logLinesOf(line, cipher_, &shown_)) {
    reading_.unreadable.push_back(reading_.lines);
    return;
  }
  for (const auto& l : shown_) out_ << l << '\n';
}

LogReading readLog(std::istream& in, const LineCipher& cipher, std::ostream& out) {
  LogLineReader reader(cipher, out);
  std::string piece(64 * 1024, '\0');
  while (in) {
    in.read(&piece[0], static_cast<std::streamsize>(piece.size()));
    // A short last read sets the fail state but still delivers bytes, so they are fed before the
    // loop tests the stream again.
    const std::streamsize got = in.gcount();
    if (got > 0) reader.feed(piece.data(), static_cast<size_t>(got));
  }
  // Reaching the end also sets the fail state; bad() singles out a real read error.
  if (in.bad()) reader.reading().error = "read error";
  reader.finish();
  return reader.reading();
}

}  // namespace yms

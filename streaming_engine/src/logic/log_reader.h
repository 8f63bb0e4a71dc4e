#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "line_cipher.h"

namespace yms {

// The key the engine log is enciphered with: the "log_key" setting of
// config.ini (section "config") when it has 8 characters, else the built-in
// key.
std::string logKeySetting();

// The longest line of a log file a reader takes (an enciphered line holds one
// flush of the engine's queue); a longer one is reported and skipped.
constexpr size_t kMaxLogLineBytes = 8u << 20;

// What reading a log found: its lines, the numbers of those that did not
// decipher to text (a wrong key, or a damaged line), of those longer than
// kMaxLogLineBytes, and the cause of a read error ("" when there was none).
struct LogReading {
  int lines = 0;
  std::vector<int> unreadable;
  std::vector<int> tooLong;
  std::string error;
};

// Text made safe for a terminal, one line: control characters (line ends
// among them, tabs kept), C1 controls, bidirectional marks and overrides,
// line and paragraph separators and bytes that are not UTF-8 are written as
// escapes ("\x1b", "\u202e"); everything else is copied.
std::string escapeForTerminal(const std::string& text);

// The log lines of one line of an engine log file (its line end taken off):
// an enciphered line (Base64 of whole blocks) deciphers to one flush of the
// engine, a line per '\n'; any other line (a plain log, or a line that was
// never enciphered) is one log line. Each comes out through
// escapeForTerminal, without a line end. Returns false, with nothing in
// *lines, when the line deciphers to something that is not text.
bool logLinesOf(const std::string& fileLine, const LineCipher& cipher, std::vector<std::string>* lines);

// Reads a log in pieces, as its bytes come, and writes one line to `out`
// per log line. A file line longer than maxLine is skipped, and tooLong
// (when given) called with its number as soon as it is found too long. For
// readers of a file that grows or of a pipe: feed what came, finish() at the end.
class LogLineReader {
 public:
  using TooLong = std::function<void(int lineNumber)>;
  LogLineReader(const LineCipher& cipher, std::ostream& out, TooLong tooLong = nullptr,
                size_t maxLine = kMaxLogLineBytes);
  void feed(const char* data, size_t size);
  // Takes a last line that has no line end.
  void finish();
  LogReading& reading() { return reading_; }

 private:
  void endLine();

  const LineCipher& cipher_;
  std::ostream& out_;
  TooLong tooLong_;
  const size_t maxLine_;
  std::string line_;
  bool skipping_ = false;
  LogReading reading_;
  std::vector<std::string> shown_;
};

// Writes the text of every line of an engine log to `out` (LogLineReader),
// reading `in` in bounded pieces; a read error is named in the result.
LogReading readLog(std::istream& in, const LineCipher& cipher, std::ostream& out);

}  // namespace yms

#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "line_cipher.h"

namespace yms {

// The key the engine log is enciphered with: the "log_key" setting of
// config.ini (section "config") when it has 8 characters, else the built-in
// key.
std::string logKeySetting();

// What reading a log found: its lines, and the numbers of those that did not
// decipher to text (a wrong key, or a damaged line).
struct LogReading {
  int lines = 0;
  std::vector<int> unreadable;
};

// Writes the text of every line of an engine log to `out`: an enciphered line
// (Base64 of whole blocks) deciphered, any other line (a plain log, or a line
// that was never enciphered) as it is. A line that deciphers to something
// that is not text is left out and counted.
LogReading readLog(std::istream& in, const LineCipher& cipher, std::ostream& out);

}  // namespace yms

// Deciphers a streaming engine log file with the tests' own decipher:
//
//   ytesting_log_decipher KEY FILE
//
// KEY is the 8-character log key (the engine's "log_key" setting, or its
// built-in key when that is not set). Prints the text of every enciphered
// line (padding bytes removed); lines that are not enciphered (not Base64 of
// whole blocks) are printed as they are. A line that does not decipher to
// text, as with a wrong key, is not printed: a warning names it instead, and
// the exit status is 1.
#include <cctype>
#include <fstream>
#include <iostream>
#include <string>

#include "ytesting/log_decipher.h"

namespace {

bool isBase64OfBlocks(const std::string& line) {
  if (line.empty() || line.size() % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '=' && i + 2 >= line.size()) {
      ++pad;
      continue;
    }
    if (pad || !(std::isalnum(c) || c == '+' || c == '/')) return false;
  }
  return (line.size() / 4 * 3 - pad) % 8 == 0;
}

// Log text: no control characters but line ends and tabs.
bool isText(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]).size() != 8) {
    std::cerr << "usage: ytesting_log_decipher KEY(8 characters) FILE\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "ytesting_log_decipher: cannot open " << argv[2] << "\n";
    return 1;
  }
  const auto* key = reinterpret_cast<const uint8_t*>(argv[1]);
  std::string line;
  int number = 0, unreadable = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!isBase64OfBlocks(line)) {
      std::cout << line << "\n";
      continue;
    }
    std::string text = ytesting::decipherLine(line, key);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (!isText(text)) {
      ++unreadable;
      std::cerr << "ytesting_log_decipher: line " << number << " of " << argv[2]
                << " does not decipher to text: is the key right?\n";
      continue;
    }
    std::cout << text;
    if (text.empty() || text.back() != '\n') std::cout << "\n";
  }
  if (unreadable) {
    std::cerr << "ytesting_log_decipher: " << unreadable << " of " << number
              << " lines did not decipher to text with this key\n";
    return 1;
  }
  return 0;
}

// Deciphers a streaming engine log file with the tests' own decipher:
//
//   ytesting_log_decipher KEY FILE
//
// KEY is the 8-character log key. Prints the text of every enciphered line
// (padding bytes removed); lines that are not enciphered are printed as they are.
#include <fstream>
#include <iostream>
#include <string>

#include "ytesting/log_decipher.h"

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
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() % 4 != 0) {
      std::cout << line << "\n";
      continue;
    }
    std::string text = ytesting::decipherLine(line, key);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::cout << text;
    if (text.empty() || text.back() != '\n') std::cout << "\n";
  }
  return 0;
}

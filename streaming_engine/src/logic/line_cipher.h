#pragma once

#include <cstdint>
#include <string>

namespace yms {

// Block cipher with the structure and tables of DES, bits numbered from the
// least significant bit of each byte and no exchange of the halves after the
// last round, in ECB over the zero-filled text, then Base64 (RFC 4648).
// The log service reads files in this format.
class LineCipher {
 public:
  // The built-in key, used when the "log_key" setting is not 8 characters.
  static const uint8_t kDefaultKey[8];

  void setKey(const uint8_t key[8]);
  // Base64 of the enciphered text (zero-filled to a multiple of 8 bytes).
  std::string encode(const std::string& text);
  // Enciphers one 8-byte block in place.
  void encryptBlock(uint8_t block[8]) const;
  // Inverse of encryptBlock.
  void decryptBlock(uint8_t block[8]) const;

  // The text of one line made by encode(), its zero fill removed; false when
  // the line is not Base64 of whole 8-byte blocks (a line that was never
  // enciphered). Nothing tells a wrong key here: the text is then noise.
  bool decode(const std::string& line, std::string* text) const;

  static std::string base64(const uint8_t* data, size_t n);
  // Inverse of base64(); false for text that is not Base64 (RFC 4648, with
  // its padding).
  static bool unbase64(const std::string& text, std::string* bytes);

 private:
  uint64_t _subkeys[16] = {};  // 48 bits each, bit j = subkey bit j
};

}  // namespace yms

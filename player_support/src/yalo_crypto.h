// The buffer cipher: RC4 under the 32-character key derived from a name, carried
// as Base64 text. Stateless.
#pragma once

#include "yalo_player/yalo_player_types.h"

namespace yalo_player {

constexpr int kCryptoNoData = -65334;
constexpr int kCryptoBadLength = -65333;
constexpr int kCryptoDecodeFailed = -65332;
constexpr int kCryptoNoName = -65331;
constexpr int kCryptoKeyFailed = -65330;

class YALOCrypto final : public IYALOCryptoInterface {
public:
    int decryptBuffer(const char* name, const char* text, int textLen, void* out, int outSize) override;
    int encryptBuffer(const char* name, const void* data, int dataLen, void* out, int outSize) override;
};

}  // namespace yalo_player

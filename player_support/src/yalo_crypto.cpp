#include "yalo_crypto.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ycipher/m3u8_cipher.h"

namespace yalo_player {
namespace {

// The messages go to standard output, as the recorded-lesson player's logs expect.
int fail(int code, const char* message) {
    std::printf("%s\n", message);
    std::fflush(stdout);
    return code;
}

int deliver(const std::string& result, void* out, int outSize) {
    const int len = static_cast<int>(result.size());
    if (out && outSize >= len) std::memcpy(out, result.data(), result.size());
    return len;
}

}  // namespace

int YALOCrypto::encryptBuffer(const char* name, const void* data, int dataLen, void* out, int outSize) {
    if (!name) return fail(kCryptoNoName, "YALOCrypto filename is null");
    if (!data) return fail(kCryptoNoData, "YALOCrypto Data is null");
    if (dataLen <= 0) return fail(kCryptoBadLength, "YALOCrypto len is not invalid");
    char key[32];
    if (ycipher::m3u8CipherKey(name, key) != 0) return fail(kCryptoKeyFailed, "YALOCrypto get key failed");
    std::vector<uint8_t> work(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + dataLen);
    ycipher::rc4(reinterpret_cast<const uint8_t*>(key), sizeof key, work.data(), work.size());
    // The text is sized from the input (4 characters a started group of 3 bytes),
    // so every length fits.
    return deliver(ycipher::base64Encode(work.data(), work.size()), out, outSize);
}

int YALOCrypto::decryptBuffer(const char* name, const char* text, int textLen, void* out, int outSize) {
    if (!name) return fail(kCryptoNoName, "YALOCrypto filename is null");
    if (!text) return fail(kCryptoNoData, "YALOCrypto encryptData is null");
    if (textLen <= 0) return fail(kCryptoBadLength, "YALOCrypto encLen is null");
    // The text is read up to its terminating zero; what it decodes to must fit
    // textLen + 1 bytes.
    std::string bytes = ycipher::base64Decode(text, std::strlen(text));
    if (bytes.empty() || bytes.size() > static_cast<size_t>(textLen) + 1)
        return fail(kCryptoDecodeFailed, "YALOCrypto b64_decode_string failed");
    char key[32];
    if (ycipher::m3u8CipherKey(name, key) != 0) return fail(kCryptoKeyFailed, "YALOCrypto get key failed");
    ycipher::rc4(reinterpret_cast<const uint8_t*>(key), sizeof key, reinterpret_cast<uint8_t*>(&bytes[0]),
                 bytes.size());
    // The plain data is taken as text: it ends at its first zero byte.
    return deliver(std::string(bytes.c_str()), out, outSize);
}

}  // namespace yalo_player

/*
 * Builds, serialises, parses and authenticates STUN messages. Outgoing attributes all go through
 * addBytes(), and write() lays them out behind the header, then appends MESSAGE-INTEGRITY and
 * FINGERPRINT in that order. Incoming bytes must pass isStun() before parse() rebuilds the
 * attribute list and checks FINGERPRINT if one is present. parse() takes no key and leaves
 * MESSAGE-INTEGRITY unchecked, so a receiver that needs authentication also calls
 * verifyIntegrity() on the same raw bytes. Multi-byte fields are big-endian on the wire.
 */
#include "media_shared/transport/StunMessage.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>
#include <zlib.h>


namespace {

// XORed into the CRC by write() and again by parse(), so both sides must use the same value.
const uint32_t kFingerprintXor = 0x5354554E;

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Rounds up to a multiple of four, because attributes start on 4-byte boundaries: 5 gives 8, and 8
// stays 8.
size_t padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// The two class bits land at bits 4 and 8 of the type, with the method bits split around them.
// Method 1 with class 2 gives 0x0101, with class 3 it gives 0x0111. parse() undoes the same
// shifts, so change both together.
uint16_t messageType(int c, int m) {
    return static_cast<uint16_t>((m & 0x000F) | ((c & 1) << 4) | ((m & 0x0070) << 1) | ((c & 2) << 7) |
                                 ((m & 0x0F80) << 2));
}

}  // namespace

StunMessage::StunMessage(int cls, int method, const uint8_t* transactionId) : class_(cls), method_(method) {
    if (transactionId)
        memcpy(tid_, transactionId, sizeof(tid_));
    else
        memset(tid_, 0, sizeof(tid_));
}

// The message owns its attributes, so pointers obtained from findAttribute() or attributes() die
// with it.
StunMessage::~StunMessage() {
    for (StunAttribute* a : attrs_) delete a;
}

void StunMessage::addBytes(uint16_t type, const uint8_t* bytes, uint16_t size) {
    StunAttribute* a = new StunAttribute;
    a->type = type;
    // Holds the unpadded size; padding exists only on the wire and is added by write().
    a->length = size;
    if (size) a->value.assign(bytes, bytes + size);
    attrs_.push_back(a);
}

void StunMessage::addUInt32(uint16_t type, uint32_t value) {
    uint8_t b[4];
    put32(b, value);
    addBytes(type, b, 4);
}

void StunMessage::addUInt64(uint16_t type, uint32_t low, uint32_t high) {
    uint8_t b[8];
    // The high word goes first on the wire although the low word is the first parameter.
    put32(b, high);
    put32(b + 4, low);
    addBytes(type, b, 8);
}

void StunMessage::addUsername(const std::string& localFragment, const std::string& remoteFragment) {
    std::string v = remoteFragment + ":" + localFragment;
    addBytes(kStunAttrUsername, reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint16_t>(v.size()));
}

void StunMessage::addXorMappedAddress(const sockaddr_in& address) {
    uint8_t b[8];
    b[0] = 0;
    b[1] = 0x01;
    uint16_t port = ntohs(address.sin_port);
    // The port is XORed with the upper half of the cookie: 0x1234 ^ 0x2112 is sent as 0x3326.
    // xorMappedAddress() applies the same XOR to get it back.
    put16(b + 2, static_cast<uint16_t>(port ^ (kStunMagicCookie >> 16)));
    uint32_t ip = ntohl(address.sin_addr.s_addr);
    put32(b + 4, ip ^ kStunMagicCookie);
    addBytes(kStunAttrXorMappedAddress, b, 8);
}

int StunMessage::length() const {
    // 20 bytes of header, 24 of MESSAGE-INTEGRITY (4 + 20) and 8 of FINGERPRINT (4 + 4).
    size_t n = 52;
    for (const StunAttribute* a : attrs_) n += 4 + padded(a->length);
    return static_cast<int>(n);
}

void StunMessage::computeIntegrity(const uint8_t* bytes, size_t miOffset, const std::string& key, uint8_t out[20]) {
    // Works on a copy because the length field has to be patched and the received datagram is
    // const.
    std::vector<uint8_t> copy(bytes, bytes + miOffset);
    // With the attribute at offset 36 the field becomes 36 + 24 - 20 = 40. write() hashes the same
    // value for that message, whose total is 68, as 68 - 28.
    put16(copy.data() + 2, static_cast<uint16_t>(miOffset + 24 - kStunHeaderSize));
    unsigned int len = 20;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), copy.data(), copy.size(), out, &len);
}

uint32_t StunMessage::crc32(const uint8_t* bytes, size_t size) {
    return static_cast<uint32_t>(::crc32(0L, bytes, static_cast<uInt>(size)));
}

int StunMessage::write(uint8_t* buffer, int bufferSize, const std::string& key) const {
    const int total = length();
    if (!buffer || bufferSize < total) return -1;
    put16(buffer, messageType(class_, method_));
    put16(buffer + 2, static_cast<uint16_t>(total - 20));
    put32(buffer + 4, kStunMagicCookie);
    memcpy(buffer + 8, tid_, sizeof(tid_));
    size_t p = kStunHeaderSize;
    for (const StunAttribute* a : attrs_) {
        put16(buffer + p, a->type);
        put16(buffer + p + 2, a->length);
        if (a->length) memcpy(buffer + p + 4, a->value.data(), a->length);
        size_t pad = padded(a->length) - a->length;
        if (pad) memset(buffer + p + 4 + a->length, 0, pad);
        p += 4 + padded(a->length);
    }
    // MESSAGE-INTEGRITY: HMAC over the message as if it ended with this attribute.
    put16(buffer + 2, static_cast<uint16_t>(total - 28));
    unsigned int len = 20;
    // Only the bytes before p are hashed, so the attribute's own type and length can be filled in
    // afterwards.
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), buffer, p, buffer + p + 4, &len);
    put16(buffer + p, kStunAttrMessageIntegrity);
    put16(buffer + p + 2, 20);
    p += 24;
    // FINGERPRINT covers the final length field, so the full length must be back in place before
    // the CRC is taken.
    put16(buffer + 2, static_cast<uint16_t>(total - 20));
    uint32_t crc = crc32(buffer, p) ^ kFingerprintXor;
    put16(buffer + p, kStunAttrFingerprint);
    put16(buffer + p + 2, 4);
    put32(buffer + p + 4, crc);
    p += 8;
    return static_cast<int>(p);
}

// The response repeats the transaction ID, which lets the requester match it, and starts without
// attributes. The caller owns it.
StunMessage* StunMessage::createResponse() const { return new StunMessage(kStunSuccess, method_, tid_); }

// With duplicate types the first one added wins.
const StunAttribute* StunMessage::findAttribute(uint16_t type) const {
    for (const StunAttribute* a : attrs_)
        if (a->type == type) return a;
    return nullptr;
}

bool StunMessage::hasAttribute(uint16_t type) const { return findAttribute(type) != nullptr; }

std::string StunMessage::username() const {
    const StunAttribute* a = findAttribute(kStunAttrUsername);
    if (!a) return std::string();
    return std::string(a->value.begin(), a->value.end());
}

bool StunMessage::xorMappedAddress(sockaddr_in* address) const {
    const StunAttribute* a = findAttribute(kStunAttrXorMappedAddress);
    // The length test must come first, since value may be empty and value[1] is read right after
    // it.
    if (!a || a->length != 8 || a->value[1] != 0x01) return false;
    memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(get16(a->value.data() + 2) ^ (kStunMagicCookie >> 16)));
    address->sin_addr.s_addr = htonl(readU32(a->value.data(), 4) ^ kStunMagicCookie);
    return true;
}

bool StunMessage::isStun(const uint8_t* bytes, size_t size) {
    return bytes && size >= kStunHeaderSize && (bytes[0] & 0xC0) == 0 && bytes[4] == 0x21 && bytes[5] == 0x12 &&
           bytes[6] == 0xA4 && bytes[7] == 0x42;
}

uint32_t StunMessage::readU32(const uint8_t* bytes, size_t position) {
    const uint8_t* p = bytes + position;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

StunMessage* StunMessage::parse(const uint8_t* bytes, size_t size) {
    if (!isStun(bytes, size)) return nullptr;
    uint16_t t = get16(bytes);
    int cls = (((t >> 8) & 1) << 1) | ((t >> 4) & 1);
    int method = (t & 0x000F) | ((t >> 1) & 0x0070) | ((t >> 2) & 0x0F80);
    StunMessage* msg = new StunMessage(cls, method, bytes + 8);
    size_t pos = kStunHeaderSize;
    bool haveIntegrity = false, haveFingerprint = false;
    size_t fingerprintPos = 0;
    while (pos + 4 <= size) {
        uint16_t type = get16(bytes + pos);
        uint16_t len = get16(bytes + pos + 2);
        size_t next = pos + 4 + len;
        // Refuses a value running past the datagram, anything after FINGERPRINT, and anything but
        // FINGERPRINT after MESSAGE-INTEGRITY.
        if (next > size || haveFingerprint || (haveIntegrity && type != kStunAttrFingerprint)) {
            delete msg;
            return nullptr;
        }
        if (type == kStunAttrMessageIntegrity) haveIntegrity = true;
        if (type == kStunAttrFingerprint) {
            haveFingerprint = true;
            fingerprintPos = pos;
        }
        msg->addBytes(type, bytes + pos + 4, len);
        pos = padded(next);
    }
    // Trailing bytes too short for an attribute header end up here, and so does a last attribute
    // without its padding: ending at 33 of 33 bytes moves pos to 36.
    if (pos != size) {
        delete msg;
        return nullptr;
    }
    if (haveFingerprint) {
        // Nothing may follow FINGERPRINT, so it is the last attribute stored. Its CRC covers the
        // bytes before it, exactly as received.
        const StunAttribute* fp = msg->attrs_.back();
        if (fp->length != 4 || readU32(bytes, fingerprintPos + 4) != (crc32(bytes, fingerprintPos) ^ kFingerprintXor)) {
            delete msg;
            return nullptr;
        }
    }
    return msg;
}

bool StunMessage::verifyIntegrity(const uint8_t* bytes, size_t size, const std::string& key) {
    if (!isStun(bytes, size)) return false;
    size_t pos = kStunHeaderSize;
    while (pos + 4 <= size) {
        uint16_t type = get16(bytes + pos);
        uint16_t len = get16(bytes + pos + 2);
        if (pos + 4 + len > size) return false;
        if (type == kStunAttrMessageIntegrity) {
            if (len != 20) return false;
            uint8_t mac[20];
            computeIntegrity(bytes, pos, key, mac);
            // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing doesn't
            // reveal how much of a MAC matched.
            return CRYPTO_memcmp(mac, bytes + pos + 4, 20) == 0;
        }
        pos = padded(pos + 4 + len);
    }
    return false;
}


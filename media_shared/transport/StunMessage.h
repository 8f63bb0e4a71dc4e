// STUN messages (RFC 5389) as the RTC transports use them: Binding requests
// and responses with short-term credentials, MESSAGE-INTEGRITY and
// FINGERPRINT.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>


enum StunClass { kStunRequest = 0, kStunIndication = 1, kStunSuccess = 2, kStunError = 3 };

enum StunAttrType : uint16_t {
    kStunAttrUsername = 0x0006,
    kStunAttrMessageIntegrity = 0x0008,
    kStunAttrXorMappedAddress = 0x0020,
    kStunAttrPriority = 0x0024,
    kStunAttrFingerprint = 0x8028,
    kStunAttrIceControlled = 0x8029,
    kStunAttrIceControlling = 0x802A,
};

const int kStunMethodBinding = 1;
const uint32_t kStunMagicCookie = 0x2112A442;
const size_t kStunHeaderSize = 20;
const size_t kStunTransactionIdSize = 12;

struct StunAttribute {
    uint16_t type = 0;
    uint16_t length = 0;
    std::vector<uint8_t> value;  // exactly `length` bytes
};

class StunMessage {
public:
    StunMessage(int cls, int method, const uint8_t* transactionId);
    ~StunMessage();
    StunMessage(const StunMessage&) = delete;
    StunMessage& operator=(const StunMessage&) = delete;

    int messageClass() const { return class_; }
    int method() const { return method_; }
    const uint8_t* transactionId() const { return tid_; }
    const std::vector<StunAttribute*>& attributes() const { return attrs_; }

    void addUInt32(uint16_t type, uint32_t value);
    void addUInt64(uint16_t type, uint32_t low, uint32_t high);
    void addBytes(uint16_t type, const uint8_t* bytes, uint16_t size);
    // USERNAME = remoteFragment ":" localFragment.
    void addUsername(const std::string& localFragment, const std::string& remoteFragment);
    void addXorMappedAddress(const sockaddr_in& address);

    // Wire size including the MESSAGE-INTEGRITY and FINGERPRINT that write() appends.
    int length() const;
    // Writes the message with MESSAGE-INTEGRITY keyed with `key` and
    // FINGERPRINT; bytes written, or -1 when the buffer is too small.
    int write(uint8_t* buffer, int bufferSize, const std::string& key) const;

    StunMessage* createResponse() const;
    const StunAttribute* findAttribute(uint16_t type) const;
    bool hasAttribute(uint16_t type) const;
    // USERNAME value as text; empty when absent.
    std::string username() const;
    // Decodes XOR-MAPPED-ADDRESS (IPv4); false when absent or malformed.
    bool xorMappedAddress(sockaddr_in* address) const;

    static bool isStun(const uint8_t* bytes, size_t size);
    static StunMessage* parse(const uint8_t* bytes, size_t size);
    static uint32_t readU32(const uint8_t* bytes, size_t position);

    // Checks the MESSAGE-INTEGRITY of a received datagram (as it came off
    // the wire) against `key`; false when it has none or it does not match.
    static bool verifyIntegrity(const uint8_t* bytes, size_t size, const std::string& key);
    // HMAC-SHA1 over bytes [0, miOffset) with the header's length field set
    // as if the message ended right after the MESSAGE-INTEGRITY attribute at
    // miOffset. `out` receives 20 bytes.
    static void computeIntegrity(const uint8_t* bytes, size_t miOffset, const std::string& key,
                                 uint8_t out[20]);
    static uint32_t crc32(const uint8_t* bytes, size_t size);

private:
    int class_;
    int method_;
    uint8_t tid_[kStunTransactionIdSize];
    std::vector<StunAttribute*> attrs_;
};


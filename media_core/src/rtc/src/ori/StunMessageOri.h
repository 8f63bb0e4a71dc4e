// The first-generation transport's view of a STUN message: the operations
// it calls, over the stack's one STUN codec (transport/StunMessage).
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "media_shared/transport/StunMessage.h"

class StunMessageOri {
public:
    StunMessageOri(int cls, int method, const uint8_t* transactionId);
    ~StunMessageOri();

    int messageClass() const { return msg_->messageClass(); }
    int method() const { return msg_->method(); }
    const uint8_t* transactionId() const { return msg_->transactionId(); }

    // USERNAME "remote:local".
    void addUsername(const std::string& remote, const std::string& local);
    void addUint32(uint16_t type, uint32_t value);
    // Big-endian, high word first.
    void addUint64(uint16_t type, uint64_t value);
    void addXorMappedAddress(const sockaddr_in& address);
    const StunAttribute* findAttribute(uint16_t type) const;
    std::string username() const { return msg_->username(); }
    // The message in the stack's one codec.
    const StunMessage& stun() const { return *msg_; }

    // Success response with this message's method and transaction id.
    std::unique_ptr<StunMessageOri> makeResponse() const;
    // The message with MESSAGE-INTEGRITY keyed with `key` and FINGERPRINT;
    // the size, or -1 when `capacity` is too small.
    int write(uint8_t* buffer, int capacity, const std::string& key) const;
    int length() const { return msg_->length(); }

    static bool isStun(const uint8_t* data, size_t length);
    // Null for anything that is not a well-formed message (attribute past
    // the end or after FINGERPRINT, bad FINGERPRINT, trailing bytes).
    static std::unique_ptr<StunMessageOri> parse(const uint8_t* data, size_t length);
    // The received datagram's MESSAGE-INTEGRITY against `key`.
    static bool verifyIntegrity(const uint8_t* data, size_t length, const std::string& key);

private:
    explicit StunMessageOri(StunMessage* msg) : msg_(msg) {}
    std::unique_ptr<StunMessage> msg_;
};

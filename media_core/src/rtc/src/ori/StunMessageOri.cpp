/*
 * Forwards calls to the StunMessage it owns, or to that class's static functions, adapting
 * argument order and ownership on the way.
 */
#include "ori/StunMessageOri.h"

StunMessageOri::StunMessageOri(int cls, int method, const uint8_t* transactionId)
    : msg_(new StunMessage(cls, method, transactionId)) {}

StunMessageOri::~StunMessageOri() = default;

void StunMessageOri::addUsername(const std::string& remote, const std::string& local) {
    // The arguments swap places: this class takes the remote name first, the codec the local one.
    msg_->addUsername(local, remote);
}

void StunMessageOri::addUint32(uint16_t type, uint32_t value) { msg_->addUInt32(type, value); }

void StunMessageOri::addUint64(uint16_t type, uint64_t value) {
    // The codec takes the low word first: 0x0000000100000002 is passed as 2, then 1.
    msg_->addUInt64(type, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32));
}

void StunMessageOri::addXorMappedAddress(const sockaddr_in& address) { msg_->addXorMappedAddress(address); }

const StunAttribute* StunMessageOri::findAttribute(uint16_t type) const { return msg_->findAttribute(type); }

std::unique_ptr<StunMessageOri> StunMessageOri::makeResponse() const {
    // The private constructor takes ownership of the raw pointer the codec returns.
    return std::unique_ptr<StunMessageOri>(new StunMessageOri(msg_->createResponse()));
}

int StunMessageOri::write(uint8_t* buffer, int capacity, const std::string& key) const {
    return msg_->write(buffer, capacity, key);
}

bool StunMessageOri::isStun(const uint8_t* data, size_t length) { return StunMessage::isStun(data, length); }

std::unique_ptr<StunMessageOri> StunMessageOri::parse(const uint8_t* data, size_t length) {
    StunMessage* msg = StunMessage::parse(data, length);
    // A failed parse must stop here, since the accessors of a wrapper around null would
    // dereference it.
    if (!msg) return nullptr;
    return std::unique_ptr<StunMessageOri>(new StunMessageOri(msg));
}

bool StunMessageOri::verifyIntegrity(const uint8_t* data, size_t length, const std::string& key) {
    return StunMessage::verifyIntegrity(data, length, key);
}

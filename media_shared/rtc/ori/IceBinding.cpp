/*
 * Draws ICE credentials and transaction ids from the secure random generator, writes keep-alive
 * binding requests and success responses, and judges incoming requests. The two writers set up a
 * StunMessage and let its write call fill the caller's buffer, with the password as the integrity
 * key. The check needs the parsed message together with the raw bytes it came from; nothing is
 * kept between calls.
 */
#include "media_shared/rtc/ori/IceBinding.h"

#include <memory>

#include "rtc_base/helpers.h"
#include "media_shared/transport/StunMessage.h"

namespace ice_binding {

namespace {
// 62 letters and digits plus a repeated A and B make 64 entries, so a byte modulo 64 stays in
// range and picks each entry equally often: 200 % 64 = 8 gives I.
const char kCredentialTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789AB";
}  // namespace

std::string randomCredential(size_t length) {
    std::string out;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length ? length : 1]);
    if (!rtc::CreateRandomBytes(bytes.get(), length)) return out;
    for (size_t i = 0; i < length; ++i) out += kCredentialTable[bytes[i] % 64];
    return out;
}

bool randomTransactionId(uint8_t tid[12]) { return rtc::CreateRandomBytes(tid, 12); }

int writeBindingRequest(const uint8_t tid[12], const std::string& remoteUfrag, const std::string& localUfrag,
                        const std::string& remotePwd, uint8_t* buffer, int capacity) {
    StunMessage request(kStunRequest, kStunMethodBinding, tid);
    request.addUsername(localUfrag, remoteUfrag);
    request.addUInt64(kStunAttrIceControlled, 1, 0);
    request.addUInt32(kStunAttrPriority, kKeepAlivePriority);
    return request.write(buffer, capacity, remotePwd);
}

int writeBindingResponse(int method, const uint8_t tid[12], const sockaddr_in& from, const std::string& localPwd,
                         uint8_t* buffer, int capacity) {
    StunMessage response(kStunSuccess, method, tid);
    response.addXorMappedAddress(from);
    return response.write(buffer, capacity, localPwd);
}

RequestCheck checkBindingRequest(const StunMessage& message, const uint8_t* datagram, size_t length,
                                 const std::string& localUfrag, const std::string& localPwd,
                                 const std::string& remoteUfrag) {
    if (message.messageClass() != kStunRequest || message.method() != kStunMethodBinding)
        return RequestCheck::kNotBindingRequest;
    if (localUfrag.empty() || !message.hasAttribute(kStunAttrUsername)) return RequestCheck::kBadUsername;
    const std::string name = message.username();
    // The colon ends the fragment: with localUfrag ab, the name abc:x is refused.
    const std::string prefix = localUfrag + ":";
    if (name.compare(0, prefix.size(), prefix) != 0) return RequestCheck::kBadUsername;
    if (!remoteUfrag.empty() && name != prefix + remoteUfrag) return RequestCheck::kBadUsername;
    // Tested before PRIORITY, so kNoPriority is reported only for a message whose integrity
    // already held.
    if (!StunMessage::verifyIntegrity(datagram, length, localPwd)) return RequestCheck::kBadIntegrity;
    if (!message.hasAttribute(kStunAttrPriority)) return RequestCheck::kNoPriority;
    return RequestCheck::kAccepted;
}

}  // namespace ice_binding

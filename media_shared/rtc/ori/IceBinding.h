// The STUN binding steps both UDP transports over CActiveSocket take (the
// media core's first-generation transport and the standalone library's):
// credentials, the keep-alive request, the check of a server's request and
// the success response to it, over the one STUN codec.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

class StunMessage;

namespace ice_binding {

const uint32_t kKeepAlivePriority = 0x01FFFFFF;

// Letters and digits from the secure random generator (ICE user fragments
// and passwords); empty when it fails.
std::string randomCredential(size_t length);
// Twelve secure random bytes; false when the generator fails.
bool randomTransactionId(uint8_t tid[12]);

// A binding request: USERNAME remoteUfrag ":" localUfrag, ICE-CONTROLLED
// (tie-breaker 1), PRIORITY 0x01FFFFFF, MESSAGE-INTEGRITY keyed with
// remotePwd and FINGERPRINT. Bytes written, or -1.
int writeBindingRequest(const uint8_t tid[12], const std::string& remoteUfrag, const std::string& localUfrag,
                        const std::string& remotePwd, uint8_t* buffer, int capacity);

// A binding success response to the request (its method and transaction
// id) carrying the request's source as XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY
// keyed with localPwd and FINGERPRINT. Bytes written, or -1.
int writeBindingResponse(int method, const uint8_t tid[12], const sockaddr_in& from, const std::string& localPwd,
                         uint8_t* buffer, int capacity);

enum class RequestCheck {
    kNotBindingRequest,  // a response, an indication or another method
    kBadUsername,        // USERNAME missing or not naming these credentials
    kBadIntegrity,       // MESSAGE-INTEGRITY missing or not keyed with localPwd
    kNoPriority,         // credentials right, PRIORITY missing
    kAccepted,
};
// Checks a parsed message against the local credentials (RFC 5389/5245):
// a binding request whose USERNAME starts with localUfrag ":" (followed
// exactly by remoteUfrag when that is given) and whose MESSAGE-INTEGRITY,
// over the datagram as received, is keyed with localPwd.
RequestCheck checkBindingRequest(const StunMessage& message, const uint8_t* datagram, size_t length,
                                 const std::string& localUfrag, const std::string& localPwd,
                                 const std::string& remoteUfrag = std::string());

}  // namespace ice_binding

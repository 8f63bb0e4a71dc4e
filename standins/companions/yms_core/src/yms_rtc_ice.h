#pragma once

// The client side of the streaming service's ICE-lite exchange, shared by the
// RTC receive source and the RTC send sink: one UDP socket, Binding requests
// (USERNAME "remoteUfrag:localUfrag", MESSAGE-INTEGRITY keyed with the node's
// password, FINGERPRINT) to the offered address until one is answered with
// that integrity, then consent checks to the answering address only. The
// node's own checks are answered on the checked path only. Not thread-safe:
// one element thread drives it; `send` may also come from other threads
// once the element serialises it.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "yms_core/yms_json.h"

namespace yms_core {

struct RtcIceConfig {
  std::string remoteHost, remoteUfrag, remotePwd, localUfrag, localPwd;
  int remotePort = 0;
  int connectTimeoutMs = 10000, consentIntervalMs = 1000, consentTimeoutMs = 6000;
};

// Reads the address, credentials and tuning keys of an element's set-up;
// false (after logging under `who`) without a usable address or credentials.
bool readRtcIceConfig(YmsJsonObject& o, const char* who, RtcIceConfig* out);

class RtcIceLiteClient {
 public:
  explicit RtcIceLiteClient(const char* who) : _who(who) {}
  ~RtcIceLiteClient() { close(); }
  RtcIceLiteClient(const RtcIceLiteClient&) = delete;
  RtcIceLiteClient& operator=(const RtcIceLiteClient&) = delete;

  // A fresh socket for `cfg`; false when it cannot be made.
  bool open(const RtcIceConfig& cfg);
  void close();
  int fd() const { return _fd; }
  const RtcIceConfig& config() const { return _cfg; }
  // {"host":..,"port":..} of the local socket.
  std::string localAddressJson() const;
  const std::string& localHost() const { return _localHost; }
  uint16_t localPort() const { return _localPort; }

  // Forgets the checked path (a new session on the same socket).
  void reset();
  // A new session from `nowMs` (reset, first check due at once).
  void begin(int64_t nowMs);
  // One check: to the offered address until answered, then to the peer.
  void sendBindingRequest(int64_t nowMs);
  // Sends the check that is due (every 100 ms until answered, then every
  // consent interval) and tells whether the session still stands.
  enum class Tick { kRunning, kNoAnswer, kConsentLapsed };
  Tick tick(int64_t nowMs);

  enum class StunOutcome { kNone, kConsent, kConnected };
  // Handles one STUN datagram. kConnected for the first valid answer,
  // kConsent for a later one from the peer (rttMs set for both).
  StunOutcome onStun(const uint8_t* d, size_t n, const sockaddr_in& from, int64_t nowMs, int64_t* rttMs);

  bool connected() const { return _connected; }
  bool fromPeer(const sockaddr_in& from) const { return _connected && sameAddress(from, _peer); }
  int64_t lastConsentMs() const { return _lastConsentMs; }
  // Waits up to `timeoutMs` for datagrams, then hands each one waiting (at
  // most 64) to `onDatagram` with its source address and arrival time.
  using DatagramHandler = std::function<void(const uint8_t*, size_t, const sockaddr_in&, int64_t)>;
  void receive(int timeoutMs, const DatagramHandler& onDatagram) const;
  // To the checked peer; nothing before it is known.
  void sendToPeer(const uint8_t* data, size_t len) const;

  static bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
  }

 private:
  void sendTo(const uint8_t* data, size_t len, const sockaddr_in& to) const;
  static std::string routeAddress(const sockaddr_in& remote);

  const char* _who;
  RtcIceConfig _cfg;
  int _fd = -1;
  sockaddr_in _remote{};
  sockaddr_in _peer{};
  bool _connected = false;
  int64_t _lastConsentMs = 0;
  int64_t _beginMs = 0, _nextCheckMs = 0;
  std::string _localHost;
  uint16_t _localPort = 0;
  std::map<std::string, int64_t> _pending;  // transaction id -> sent at
};

}  // namespace yms_core

/*
 * Runs the client half of an ICE connectivity exchange over one IPv4 UDP socket. readRtcIceConfig
 * turns set-up JSON into a checked configuration, open builds the socket from it, and begin starts
 * the clock of a session. The owner then alternates tick, which sends due checks and judges
 * timeouts, with receive, whose handler passes STUN datagrams back to onStun. The transaction ids
 * in _pending tie the two directions together: sendBindingRequest records them, and onStun accepts
 * only answers that match one. Nothing here locks, and the caller's nowMs must come from the
 * steady clock that receive uses.
 */
#include "yms_rtc_ice.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "media_shared/transport/StunMessage.h"
#include "yms_core/yms_log.h"

namespace yms_core {

bool readRtcIceConfig(YmsJsonObject& o, const char* who, RtcIceConfig* out) {
  // Filled aside and copied at the end, so a rejected set-up leaves *out as it was.
  RtcIceConfig c;
  c.remoteHost = o["remoteHost"].toString();
  c.remotePort = o["remotePort"].toInt(0);
  c.remoteUfrag = o["remoteUfrag"].toString();
  c.remotePwd = o["remotePwd"].toString();
  c.localUfrag = o["localUfrag"].toString();
  c.localPwd = o["localPwd"].toString();
  c.connectTimeoutMs = o["connect_timeout_ms"].toInt(10000);
  c.consentIntervalMs = o["consent_interval_ms"].toInt(1000);
  c.consentTimeoutMs = o["consent_timeout_ms"].toInt(6000);
  in_addr addr{};
  // inet_pton takes only dotted IPv4 text, so a host name or an IPv6 address is refused. A missing
  // port reads as 0 and fails the range test.
  if (c.remotePort <= 0 || c.remotePort > 65535 || inet_pton(AF_INET, c.remoteHost.c_str(), &addr) != 1 ||
      c.remoteUfrag.empty() || c.remotePwd.empty() || c.localUfrag.empty() || c.localPwd.empty()) {
    YMS_CORE_LOG(kCoreLogError, std::string(who) + ": setup without a usable address or ICE credentials");
    return false;
  }
  *out = c;
  return true;
}

// Connecting a UDP socket sends nothing; it only makes the kernel choose a route, and getsockname
// then reveals the source address of that route. The real socket is bound to the wildcard address
// and would report 0.0.0.0. Any failure falls back to loopback.
std::string RtcIceLiteClient::routeAddress(const sockaddr_in& remote) {
  int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string out = "127.0.0.1";
  if (probe < 0) return out;
  if (::connect(probe, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    if (getsockname(probe, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      char text[INET_ADDRSTRLEN] = {0};
      if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text))) out = text;
    }
  }
  ::close(probe);
  return out;
}

bool RtcIceLiteClient::open(const RtcIceConfig& cfg) {
  // The old socket goes first, so after a failed open the client holds none, while _cfg and
  // _remote keep their former values.
  close();
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(cfg.remotePort));
  if (inet_pton(AF_INET, cfg.remoteHost.c_str(), &remote.sin_addr) != 1) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Zero address and zero port: all interfaces, with a free port picked by the kernel and read
  // back below.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  int bufSize = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof(bufSize));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof(bufSize));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
    ::close(fd);
    return false;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  _fd = fd;
  _localPort = ntohs(bound.sin_port);
  _localHost = routeAddress(remote);
  _cfg = cfg;
  _remote = remote;
  reset();
  return true;
}

void RtcIceLiteClient::close() {
  if (_fd >= 0) ::close(_fd);
  // With -1 a second close does nothing, and sendTo and receive return early.
  _fd = -1;
}

std::string RtcIceLiteClient::localAddressJson() const {
  YmsJsonObject o;
  o["host"] = _localHost;
  o["port"] = static_cast<int>(_localPort);
  return o.toJson();
}

void RtcIceLiteClient::reset() {
  _connected = false;
  // A late answer to a check of the former session then matches nothing.
  _pending.clear();
  _lastConsentMs = 0;
}

void RtcIceLiteClient::begin(int64_t nowMs) {
  reset();
  _beginMs = _nextCheckMs = nowMs;
}

RtcIceLiteClient::Tick RtcIceLiteClient::tick(int64_t nowMs) {
  // Checks go to the offered address until one is answered with our
  // integrity, then only to that address.
  if (nowMs >= _nextCheckMs) {
    sendBindingRequest(nowMs);
    // The next check counts from now, not from the missed due time, so a late caller causes no
    // burst. Unanswered from 0 ms with a 10000 ms limit, checks go out at about 0, 100, 200 and so
    // on, and kNoAnswer comes once more than 10000 ms have passed.
    _nextCheckMs = nowMs + (_connected ? _cfg.consentIntervalMs : 100);
  }
  if (!_connected) return nowMs - _beginMs > _cfg.connectTimeoutMs ? Tick::kNoAnswer : Tick::kRunning;
  return nowMs - _lastConsentMs > _cfg.consentTimeoutMs ? Tick::kConsentLapsed : Tick::kRunning;
}

void RtcIceLiteClient::sendTo(const uint8_t* data, size_t len, const sockaddr_in& to) const {
  if (_fd < 0) return;
  ::sendto(_fd, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void RtcIceLiteClient::sendToPeer(const uint8_t* data, size_t len) const {
  if (_connected) sendTo(data, len, _peer);
}

void RtcIceLiteClient::receive(int timeoutMs, const DatagramHandler& onDatagram) const {
  pollfd p{_fd, POLLIN, 0};
  if (_fd < 0 || ::poll(&p, 1, timeoutMs) <= 0) return;
  uint8_t buf[2048];
  // The cap brings control back to the caller's timers under a steady stream; what is left waits
  // for the next call.
  for (int i = 0; i < 64; ++i) {
    sockaddr_in from{};
    socklen_t fl = sizeof(from);
    ssize_t n = ::recvfrom(_fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) break;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    onDatagram(buf, static_cast<size_t>(n), from, now);
  }
}

void RtcIceLiteClient::sendBindingRequest(int64_t nowMs) {
  uint8_t tid[kStunTransactionIdSize];
  for (auto& b : tid) b = static_cast<uint8_t>(std::rand());
  StunMessage req(kStunRequest, kStunMethodBinding, tid);
  req.addUsername(_cfg.localUfrag, _cfg.remoteUfrag);  // "remote:local"
  req.addUInt32(kStunAttrPriority, 0x6e7f00ff);
  req.addUInt64(kStunAttrIceControlling, 0x12345678, 0x9abcdef0);
  uint8_t out[512];
  int n = req.write(out, sizeof(out), _cfg.remotePwd);
  if (n <= 0) return;
  _pending[std::string(reinterpret_cast<char*>(tid), sizeof(tid))] = nowMs;
  if (_pending.size() > 64) _pending.erase(_pending.begin());
  sendTo(out, static_cast<size_t>(n), _connected ? _peer : _remote);
}

RtcIceLiteClient::StunOutcome RtcIceLiteClient::onStun(const uint8_t* d, size_t n, const sockaddr_in& from,
                                                        int64_t nowMs, int64_t* rttMs) {
  std::unique_ptr<StunMessage> msg(StunMessage::parse(d, n));
  if (!msg || msg->method() != kStunMethodBinding) return StunOutcome::kNone;
  if (msg->messageClass() == kStunSuccess) {
    const std::string tid(reinterpret_cast<const char*>(msg->transactionId()), kStunTransactionIdSize);
    auto pending = _pending.find(tid);
    if (pending == _pending.end()) return StunOutcome::kNone;
    if (!StunMessage::verifyIntegrity(d, n, _cfg.remotePwd)) {
      YMS_CORE_LOG(kCoreLogWarning, std::string(_who) + ": success response with a wrong integrity dropped");
      return StunOutcome::kNone;
    }
    // The check's round trip is the path's RTT.
    if (rttMs) *rttMs = std::max<int64_t>(1, nowMs - pending->second);
    // Each check counts once: a repeated answer no longer finds its id. Erased only after the
    // integrity test, so a bad answer does not use the check up.
    _pending.erase(pending);
    if (_connected && !sameAddress(from, _peer)) return StunOutcome::kNone;
    _lastConsentMs = nowMs;
    if (_connected) return StunOutcome::kConsent;
    _connected = true;
    // The answering address may differ from the offered one; later checks and all of sendToPeer go
    // here.
    _peer = from;
    return StunOutcome::kConnected;
  }
  if (msg->messageClass() == kStunRequest) {
    // The node's own checks, when it makes any: USERNAME "local:remote"
    // keyed with our password. Answered only on the checked path.
    if (msg->username() != _cfg.localUfrag + ":" + _cfg.remoteUfrag) return StunOutcome::kNone;
    if (!StunMessage::verifyIntegrity(d, n, _cfg.localPwd)) return StunOutcome::kNone;
    const sockaddr_in& target = _connected ? _peer : _remote;
    if (!sameAddress(from, target)) return StunOutcome::kNone;
    std::unique_ptr<StunMessage> resp(msg->createResponse());
    resp->addXorMappedAddress(from);
    uint8_t out[512];
    int len = resp->write(out, sizeof(out), _cfg.localPwd);
    if (len > 0) sendTo(out, static_cast<size_t>(len), from);
  }
  return StunOutcome::kNone;
}

}  // namespace yms_core

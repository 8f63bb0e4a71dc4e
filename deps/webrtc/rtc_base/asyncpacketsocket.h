#ifndef RTC_BASE_ASYNCPACKETSOCKET_H_
#define RTC_BASE_ASYNCPACKETSOCKET_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/constructormagic.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"
#include "rtc_base/socketaddress.h"

namespace rtc {

// Arrival time of a packet: microseconds of the layer's clock (-1: unknown).
struct PacketTime {
  PacketTime() : timestamp(-1), not_before(-1) {}
  PacketTime(int64_t timestamp, int64_t not_before)
      : timestamp(timestamp), not_before(not_before) {}
  int64_t timestamp;
  int64_t not_before;
};

PacketTime CreatePacketTime(int64_t not_before);

struct PacketTimeUpdateParams {
  int rtp_sendtime_extension_id = -1;
  int64_t srtp_packet_index = -1;
};

enum DiffServCodePoint { DSCP_NO_CHANGE = -1, DSCP_DEFAULT = 0, DSCP_CS0 = 0,
                         DSCP_EF = 46 };

// Options of one sent packet.
struct PacketOptions {
  PacketOptions() {}
  explicit PacketOptions(DiffServCodePoint dscp) : dscp(dscp) {}
  DiffServCodePoint dscp = DSCP_NO_CHANGE;
  int packet_id = -1;
  PacketTimeUpdateParams packet_time_params;
};

struct SentPacket {
  SentPacket() {}
  SentPacket(int packet_id, int64_t send_time_ms)
      : packet_id(packet_id), send_time_ms(send_time_ms) {}
  int packet_id = -1;
  int64_t send_time_ms = -1;
};

// A socket that sends and receives whole packets and reports received
// packets through SignalReadPacket on its socket server's thread.
class AsyncPacketSocket : public sigslot::has_slots<> {
 public:
  enum State {
    STATE_CLOSED,
    STATE_BINDING,
    STATE_BOUND,
    STATE_CONNECTING,
    STATE_CONNECTED
  };

  AsyncPacketSocket();
  ~AsyncPacketSocket() override;

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;

  // Bytes sent, or a negative value with GetError() set.
  virtual int Send(const void* pv, size_t cb, const PacketOptions& options) = 0;
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr,
                     const PacketOptions& options) = 0;
  virtual int Close() = 0;
  virtual State GetState() const = 0;
  virtual int GetOption(Socket::Option opt, int* value) = 0;
  virtual int SetOption(Socket::Option opt, int value) = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;

  // (socket, data, size, source address, arrival time)
  sigslot::signal5<AsyncPacketSocket*, const char*, size_t,
                   const SocketAddress&, const PacketTime&>
      SignalReadPacket;
  sigslot::signal2<AsyncPacketSocket*, const SentPacket&> SignalSentPacket;
  sigslot::signal1<AsyncPacketSocket*> SignalReadyToSend;
  sigslot::signal2<AsyncPacketSocket*, const SocketAddress&> SignalAddressReady;
  sigslot::signal1<AsyncPacketSocket*> SignalConnect;
  sigslot::signal2<AsyncPacketSocket*, int> SignalClose;

 private:
  RTC_DISALLOW_COPY_AND_ASSIGN(AsyncPacketSocket);
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNCPACKETSOCKET_H_

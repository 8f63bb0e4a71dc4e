#include "rtc_base/physicalsocketserver.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/nullsocketserver.h"
#include "rtc_base/time_utils.h"

namespace rtc {

std::unique_ptr<SocketServer> SocketServer::CreateDefault() {
  return std::unique_ptr<SocketServer>(new PhysicalSocketServer());
}

AsyncSocket::AsyncSocket() {}
AsyncSocket::~AsyncSocket() {}

namespace {
enum DispatcherEvent {
  DE_READ = 0x0001,
  DE_WRITE = 0x0002,
  DE_CONNECT = 0x0004,
  DE_CLOSE = 0x0008,
  DE_ACCEPT = 0x0010,
};
}  // namespace

// One operating-system socket. Asynchronous ones are registered with the
// server, which raises their events on its thread; a read (write) event is
// raised once and armed again by the next Recv (a send that would block).
class PhysicalSocket : public AsyncSocket {
 public:
  PhysicalSocket(PhysicalSocketServer* ss, int fd, bool async)
      : ss_(ss), fd_(fd), async_(async) {
    if (fd_ >= 0) {
      int type = 0;
      socklen_t len = sizeof(type);
      ::getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &len);
      udp_ = (type == SOCK_DGRAM);
    }
  }

  ~PhysicalSocket() override { Close(); }

  bool Create(int family, int type) {
    Close();
    fd_ = ::socket(family, type | SOCK_CLOEXEC, 0);
    udp_ = (type == SOCK_DGRAM);
    if (fd_ < 0) {
      UpdateLastError();
      return false;
    }
    if (async_) {
      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
      enabled_events_ = udp_ ? (DE_READ | DE_WRITE) : 0;
      ss_->Add(this);
    }
    return true;
  }

  // For accepted or wrapped descriptors.
  void Attach() {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
    enabled_events_ = DE_READ | DE_WRITE;
    state_ = udp_ ? CS_CLOSED : CS_CONNECTED;
    ss_->Add(this);
  }

  int fd() const { return fd_; }
  uint64_t key() const { return key_; }
  void set_key(uint64_t key) { key_ = key; }

  uint32_t EpollEvents() const {
    uint32_t ev = 0;
    uint32_t e = enabled_events_.load();
    if (e & (DE_READ | DE_ACCEPT)) ev |= EPOLLIN;
    if (e & (DE_WRITE | DE_CONNECT)) ev |= EPOLLOUT;
    return ev;
  }

  SocketAddress GetLocalAddress() const override { return AddressOf(::getsockname); }
  SocketAddress GetRemoteAddress() const override { return AddressOf(::getpeername); }

  // The socket's own or its peer's address, through getsockname/getpeername;
  // empty when the call fails.
  SocketAddress AddressOf(int (*query)(int, sockaddr*, socklen_t*)) const {
    sockaddr_storage addr_storage = {};
    socklen_t addrlen = sizeof(addr_storage);
    SocketAddress address;
    if (query(fd_, reinterpret_cast<sockaddr*>(&addr_storage), &addrlen) == 0)
      SocketAddressFromSockAddrStorage(addr_storage, &address);
    return address;
  }

  int Bind(const SocketAddress& bind_addr) override {
    SocketAddress addr = bind_addr;
    if (addr.IsUnresolvedIP() && !Resolve(&addr)) return -1;
    sockaddr_storage addr_storage;
    size_t len = addr.ToSockAddrStorage(&addr_storage);
    if (len == 0) {
      SetError(EADDRNOTAVAIL);
      return -1;
    }
    int err = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr_storage),
                     static_cast<socklen_t>(len));
    UpdateLastError();
    return err;
  }

  int Connect(const SocketAddress& connect_addr) override {
    if (state_ != CS_CLOSED) {
      SetError(EALREADY);
      return -1;
    }
    SocketAddress addr = connect_addr;
    if (addr.IsUnresolvedIP() && !Resolve(&addr)) return -1;
    sockaddr_storage addr_storage;
    size_t len = addr.ToSockAddrStorage(&addr_storage);
    if (len == 0) {
      SetError(EADDRNOTAVAIL);
      return -1;
    }
    int err = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr_storage),
                        static_cast<socklen_t>(len));
    UpdateLastError();
    uint32_t connect_events = 0;
    if (err == 0) {
      state_ = CS_CONNECTED;
    } else if (IsBlockingError(GetError())) {
      state_ = CS_CONNECTING;
      connect_events = DE_CONNECT;
    } else {
      return -1;
    }
    if (async_) {
      enabled_events_ |= DE_READ | DE_WRITE | connect_events;
      ss_->Update(this);
    }
    return 0;
  }

  int Send(const void* pv, size_t cb) override {
    int sent = static_cast<int>(::send(fd_, pv, cb, MSG_NOSIGNAL));
    UpdateLastError();
    if (sent < 0 && IsBlockingError(GetError())) EnableWrite();
    return sent;
  }

  int SendTo(const void* buffer, size_t length,
             const SocketAddress& send_addr) override {
    sockaddr_storage addr;
    size_t len = send_addr.ToSockAddrStorage(&addr);
    if (len == 0) {
      SetError(EADDRNOTAVAIL);
      return -1;
    }
    int sent = static_cast<int>(::sendto(fd_, buffer, length, MSG_NOSIGNAL,
                                         reinterpret_cast<sockaddr*>(&addr),
                                         static_cast<socklen_t>(len)));
    UpdateLastError();
    if (sent < 0 && IsBlockingError(GetError())) EnableWrite();
    return sent;
  }

  int Recv(void* buffer, size_t length, int64_t* timestamp) override {
    int received = static_cast<int>(::recv(fd_, buffer, length, 0));
    if (timestamp) *timestamp = received >= 0 ? TimeMicros() : -1;
    if (received == 0 && length != 0 && !udp_) {
      // The peer closed: report it as would-block; the close event follows.
      SetError(EWOULDBLOCK);
      received = -1;
    } else {
      UpdateLastError();
    }
    EnableRead();
    return received;
  }

  int RecvFrom(void* buffer, size_t length, SocketAddress* out_addr,
               int64_t* timestamp) override {
    sockaddr_storage addr_storage;
    socklen_t addr_len = sizeof(addr_storage);
    int received = static_cast<int>(
        ::recvfrom(fd_, buffer, length, 0,
                   reinterpret_cast<sockaddr*>(&addr_storage), &addr_len));
    if (timestamp) *timestamp = received >= 0 ? TimeMicros() : -1;
    UpdateLastError();
    if (received >= 0 && out_addr) {
      SocketAddressFromSockAddrStorage(addr_storage, out_addr);
    }
    EnableRead();
    return received;
  }

  int Listen(int backlog) override {
    int err = ::listen(fd_, backlog);
    UpdateLastError();
    if (err == 0) {
      state_ = CS_CONNECTING;
      if (async_) {
        enabled_events_ |= DE_ACCEPT;
        ss_->Update(this);
      }
    }
    return err;
  }

  AsyncSocket* Accept(SocketAddress* out_addr) override {
    sockaddr_storage addr_storage;
    socklen_t addr_len = sizeof(addr_storage);
    int s = ::accept4(fd_, reinterpret_cast<sockaddr*>(&addr_storage), &addr_len,
                      SOCK_CLOEXEC);
    UpdateLastError();
    if (async_) {
      enabled_events_ |= DE_ACCEPT;
      ss_->Update(this);
    }
    if (s < 0) return nullptr;
    if (out_addr) SocketAddressFromSockAddrStorage(addr_storage, out_addr);
    PhysicalSocket* socket = new PhysicalSocket(ss_, s, true);
    socket->Attach();
    return socket;
  }

  int Close() override {
    if (fd_ < 0) return 0;
    if (async_ && key_ != 0) ss_->Remove(this);
    int err = ::close(fd_);
    UpdateLastError();
    fd_ = -1;
    state_ = CS_CLOSED;
    enabled_events_ = 0;
    return err;
  }

  int GetError() const override { return error_.load(); }
  void SetError(int error) override { error_.store(error); }
  ConnState GetState() const override { return state_; }

  int GetOption(Option opt, int* value) override {
    int slevel;
    int sopt;
    if (TranslateOption(opt, &slevel, &sopt) == -1) return -1;
    socklen_t optlen = sizeof(*value);
    int ret = ::getsockopt(fd_, slevel, sopt, value, &optlen);
    if (ret != -1 && opt == OPT_DONTFRAGMENT) {
      *value = (*value != IP_PMTUDISC_DONT) ? 1 : 0;
    }
    return ret;
  }

  int SetOption(Option opt, int value) override {
    int slevel;
    int sopt;
    if (TranslateOption(opt, &slevel, &sopt) == -1) return -1;
    if (opt == OPT_DONTFRAGMENT) {
      value = (value) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    } else if (opt == OPT_DSCP) {
      value <<= 2;
    }
    int ret = ::setsockopt(fd_, slevel, sopt, &value, sizeof(value));
    UpdateLastError();
    return ret;
  }

  // Raised on the server's thread.
  void OnEvent(uint32_t epoll_events) {
    if (fd_ < 0) return;
    uint32_t enabled = enabled_events_.load();
    if ((epoll_events & (EPOLLERR | EPOLLHUP)) && udp_) {
      // A datagram socket's pending error (such as an ICMP unreachable);
      // reading it clears it, the next Recv reports it.
      int err = 0;
      socklen_t len = sizeof(err);
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err) SetError(err);
      if (enabled & DE_READ) {
        enabled_events_ &= ~DE_READ;
        ss_->Update(this);
        SignalReadEvent(this);
      }
      return;
    }
    if (state_ == CS_CONNECTING && (enabled & DE_CONNECT) &&
        (epoll_events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      int err = 0;
      socklen_t len = sizeof(err);
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      enabled_events_ &= ~DE_CONNECT;
      if (err == 0) {
        state_ = CS_CONNECTED;
        ss_->Update(this);
        SignalConnectEvent(this);
      } else {
        SetError(err);
        CloseOnEvent(err);
      }
      return;
    }
    if (!udp_ && (epoll_events & (EPOLLERR | EPOLLHUP)) &&
        !(enabled & DE_ACCEPT)) {
      int err = 0;
      socklen_t len = sizeof(err);
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if ((epoll_events & EPOLLIN) && (enabled & DE_READ)) {
        // Deliver what is left first; the close comes with the next event.
        enabled_events_ &= ~DE_READ;
        ss_->Update(this);
        SignalReadEvent(this);
        return;
      }
      CloseOnEvent(err);
      return;
    }
    if ((epoll_events & EPOLLIN) && (enabled & DE_ACCEPT)) {
      enabled_events_ &= ~DE_ACCEPT;
      ss_->Update(this);
      SignalReadEvent(this);
      return;
    }
    if ((epoll_events & EPOLLIN) && (enabled & DE_READ)) {
      if (!udp_ && state_ == CS_CONNECTED) {
        char ch;
        ssize_t n = ::recv(fd_, &ch, 1, MSG_PEEK);
        if (n == 0) {
          CloseOnEvent(0);
          return;
        }
      }
      // The handler normally reads and arms the read event again at once:
      // the registration is brought up to date once, after it returns,
      // instead of being taken off and put back for every datagram.
      enabled_events_ &= ~DE_READ;
      in_read_event_ = true;
      SignalReadEvent(this);
      in_read_event_ = false;
      if (fd_ >= 0 && key_ != 0 && EpollEvents() != registered_events_.load()) ss_->Update(this);
    }
    if (fd_ >= 0 && (epoll_events & EPOLLOUT) && (enabled_events_.load() & DE_WRITE)) {
      enabled_events_ &= ~DE_WRITE;
      ss_->Update(this);
      SignalWriteEvent(this);
    }
  }

 private:
  void CloseOnEvent(int err) {
    enabled_events_ = 0;
    if (key_ != 0) ss_->Remove(this);
    state_ = CS_CLOSED;
    SignalCloseEvent(this, err);
  }

  void EnableRead() {
    if (!async_ || fd_ < 0) return;
    // Inside the read event the server thread updates the registration
    // when the handler returns (it reads in_read_event_ before the events).
    if (!(enabled_events_.fetch_or(DE_READ) & DE_READ) && !in_read_event_.load()) ss_->Update(this);
  }

  void EnableWrite() {
    if (!async_ || fd_ < 0) return;
    if (!(enabled_events_.fetch_or(DE_WRITE) & DE_WRITE)) ss_->Update(this);
  }

  bool Resolve(SocketAddress* addr) {
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = udp_ ? SOCK_DGRAM : SOCK_STREAM;
    struct addrinfo* result = nullptr;
    if (::getaddrinfo(addr->hostname().c_str(), nullptr, &hints, &result) != 0 ||
        !result) {
      SetError(EHOSTUNREACH);
      return false;
    }
    IPAddress ip;
    bool ok = IPFromAddrInfo(result, &ip);
    ::freeaddrinfo(result);
    if (!ok) {
      SetError(EHOSTUNREACH);
      return false;
    }
    addr->SetResolvedIP(ip);
    return true;
  }

  int TranslateOption(Option opt, int* slevel, int* sopt) {
    switch (opt) {
      case OPT_DONTFRAGMENT:
        *slevel = IPPROTO_IP;
        *sopt = IP_MTU_DISCOVER;
        break;
      case OPT_RCVBUF:
        *slevel = SOL_SOCKET;
        *sopt = SO_RCVBUF;
        break;
      case OPT_SNDBUF:
        *slevel = SOL_SOCKET;
        *sopt = SO_SNDBUF;
        break;
      case OPT_NODELAY:
        *slevel = IPPROTO_TCP;
        *sopt = TCP_NODELAY;
        break;
      case OPT_IPV6_V6ONLY:
        *slevel = IPPROTO_IPV6;
        *sopt = IPV6_V6ONLY;
        break;
      case OPT_DSCP:
        *slevel = IPPROTO_IP;
        *sopt = IP_TOS;
        break;
      default:
        SetError(ENOPROTOOPT);
        return -1;
    }
    return 0;
  }

  void UpdateLastError() { SetError(errno); }

  PhysicalSocketServer* ss_;
  int fd_;
  const bool async_;
  bool udp_ = false;
  std::atomic<ConnState> state_{CS_CLOSED};  // Connect may run on another thread
  std::atomic<int> error_{0};
  std::atomic<uint32_t> enabled_events_{0};
  uint64_t key_ = 0;
  std::atomic<bool> in_read_event_{false};

 public:
  // The events the server's epoll set holds for this socket (set under the
  // server's lock).
  std::atomic<uint32_t> registered_events_{0};
};

PhysicalSocketServer::PhysicalSocketServer() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeup_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || wakeup_fd_ < 0) {
    RTC_LOG(LS_ERROR) << "PhysicalSocketServer: epoll/eventfd failed, errno "
                      << errno;
    return;
  }
  struct epoll_event event = {};
  event.events = EPOLLIN;
  event.data.u64 = 0;  // key 0: the wake-up descriptor
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wakeup_fd_, &event);
}

PhysicalSocketServer::~PhysicalSocketServer() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (wakeup_fd_ >= 0) ::close(wakeup_fd_);
}

Socket* PhysicalSocketServer::CreateSocket(int family, int type) {
  PhysicalSocket* socket = new PhysicalSocket(this, -1, false);
  if (socket->Create(family, type)) return socket;
  delete socket;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(int family, int type) {
  PhysicalSocket* socket = new PhysicalSocket(this, -1, true);
  if (socket->Create(family, type)) return socket;
  delete socket;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::WrapSocket(int s) {
  PhysicalSocket* socket = new PhysicalSocket(this, s, true);
  socket->Attach();
  return socket;
}

void PhysicalSocketServer::Add(PhysicalSocket* socket) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint64_t key = next_key_++;
  socket->set_key(key);
  sockets_[key] = socket;
  struct epoll_event event = {};
  event.events = socket->EpollEvents();
  event.data.u64 = key;
  socket->registered_events_ = event.events;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, socket->fd(), &event) != 0) {
    RTC_LOG(LS_ERROR) << "epoll_ctl add failed, errno " << errno;
  }
}

void PhysicalSocketServer::Remove(PhysicalSocket* socket) {
  // Waits for an event being raised on this socket to finish.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (socket->key() == 0) return;
  sockets_.erase(socket->key());
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, socket->fd(), nullptr);
  socket->set_key(0);
}

void PhysicalSocketServer::Update(PhysicalSocket* socket) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (socket->key() == 0) return;
  struct epoll_event event = {};
  event.events = socket->EpollEvents();
  event.data.u64 = socket->key();
  socket->registered_events_ = event.events;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, socket->fd(), &event);
}

bool PhysicalSocketServer::Wait(int cms, bool process_io) {
  if (epoll_fd_ < 0) return false;
  if (!process_io) {
    struct pollfd pfd = {};
    pfd.fd = wakeup_fd_;
    pfd.events = POLLIN;
    int n = ::poll(&pfd, 1, cms);
    if (n > 0) {
      uint64_t value;
      while (::read(wakeup_fd_, &value, sizeof(value)) > 0) {
      }
    }
    return n >= 0 || errno == EINTR;
  }
  struct epoll_event events[64];
  int n = ::epoll_wait(epoll_fd_, events, 64, cms);
  if (n < 0) return errno == EINTR;
  for (int i = 0; i < n; ++i) {
    uint64_t key = events[i].data.u64;
    if (key == 0) {
      uint64_t value;
      while (::read(wakeup_fd_, &value, sizeof(value)) > 0) {
      }
      continue;
    }
    // The socket may have been deleted by an earlier event of this round;
    // the lock keeps another thread from deleting it while it is raised.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = sockets_.find(key);
    if (it == sockets_.end()) continue;
    it->second->OnEvent(events[i].events);
  }
  return true;
}

void PhysicalSocketServer::WakeUp() {
  uint64_t one = 1;
  ssize_t r = ::write(wakeup_fd_, &one, sizeof(one));
  (void)r;
}

}  // namespace rtc

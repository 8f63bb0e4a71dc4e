#include "rtc_base/nullsocketserver.h"

namespace rtc {

NullSocketServer::NullSocketServer() : event_(false, false) {}
NullSocketServer::~NullSocketServer() {}

bool NullSocketServer::Wait(int cms, bool /*process_io*/) {
  event_.Wait(cms);
  return true;
}

void NullSocketServer::WakeUp() { event_.Set(); }

Socket* NullSocketServer::CreateSocket(int /*family*/, int /*type*/) {
  return nullptr;
}

AsyncSocket* NullSocketServer::CreateAsyncSocket(int /*family*/, int /*type*/) {
  return nullptr;
}

}  // namespace rtc

#pragma once

// The native handles the add-on has handed to JavaScript, and the state of
// the streaming SDK as the add-on saw it start and end.
//
// A number that comes back from JavaScript (a container, stream, preview or
// binding address) is used only when this registry holds it with the kind the
// caller expects; everything else is refused before anything native is
// touched. A handle is registered when it is made and removed when it is
// released. A handle made for a wrapper starts "pending" and is claimed by the
// one wrapper constructed with it, so no second wrapper can take it over.
//
// Used on the JavaScript thread; guarded anyway, the tests read it too.

#include <cstdint>

namespace node_yms {

enum class HandleKind {
  kVideoSourceContainer,
  kAudioSourceContainer,
  kStreamAVSourceHolder,
  kVideoRenderHolder,
  kPreview,
  kInputStream,
  kOutputStream,
  kRecordStream,
};

// The number JavaScript sees for an address: its full value (exact below 2^53).
double handleNumber(const void* address);

// Adds a handle, pending (made for a wrapper not yet constructed) or claimed.
void registerHandle(const void* address, HandleKind kind, bool pending);
// Removes a handle (no effect for one not held).
void unregisterHandle(const void* address);
// True when the address is held with that kind (pending or claimed).
bool handleIs(uint64_t address, HandleKind kind);
// Turns a pending handle of that kind into a claimed one; false when the
// address is not a pending handle of that kind.
bool claimHandle(uint64_t address, HandleKind kind);
// How many handles are held (tests).
int handleCount();

// SDK state: started by a successful initSdk, ended by a releaseSdk the engine
// accepted; each change starts a new generation.
void noteSdkStarted();
void noteSdkReleased();
bool sdkRunning();
uint64_t sdkGeneration();

}  // namespace node_yms

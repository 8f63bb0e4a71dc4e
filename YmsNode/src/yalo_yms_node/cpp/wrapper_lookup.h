#pragma once

// Finding the native side of a JavaScript value: the add-on's own wrappers by
// class, and the handle numbers plain objects carry (checked against the
// handle registry).

#include <napi.h>

#include <cstdint>

#include "handle_registry.h"
#include "yalo_yrtc_sdk.h"

namespace node_yms {

// Live wrappers by class, keyed by the pointer Node-API keeps for the object
// (the wrapper class's own pointer, as node-addon-api wraps it).
void registerWrapper(const void* wrap, ClassId id);
void unregisterWrapper(const void* wrap);
bool wrapperIs(const void* wrap, ClassId id);

// The wrapper of `value` when it is a live wrapper of class `id`. `wrapped`
// tells whether the value wraps anything at all.
template <class T>
T* unwrapAs(napi_env env, napi_value value, ClassId id, bool* wrapped = nullptr) {
  void* native = nullptr;
  bool any = napi_unwrap(env, value, &native) == napi_ok && native;
  if (!any) {
    // napi_unwrap leaves no exception behind for a plain object; clear any anyway.
    napi_value ignored;
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
  }
  if (wrapped) *wrapped = any;
  if (!any || !wrapperIs(native, id)) return nullptr;
  return static_cast<T*>(native);
}

// The handle number in a plain object's property `key`. 0 when the property
// is absent (`present` false) or holds 0; a number the registry does not hold
// with `kind` raises a JavaScript Error naming the property.
uint64_t registeredNumber(const Napi::Object& object, const char* key, HandleKind kind, bool* present = nullptr);

// A number argument of a constructor: 0, or a pending handle of `kind` that
// the new wrapper claims; anything else raises a JavaScript Error.
uint64_t claimConstructorHandle(const Napi::CallbackInfo& info, HandleKind kind, const char* className);

template <class P>
P* toPointer(uint64_t address) {
  return reinterpret_cast<P*>(static_cast<uintptr_t>(address));
}

}  // namespace node_yms

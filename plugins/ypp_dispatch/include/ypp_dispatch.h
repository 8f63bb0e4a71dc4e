// The page-message dispatcher and reply path of the "YPP" plug-in family, and the image
// encoder the plug-ins share.
//
// A page message is a JSON text {"method", "callback", "parameters"}. The dispatcher adds
// "instance" (the instance id) and "userData" ({"method", "callback"}: the routing record)
// to the parameters and calls the handler the plug-in's lookup names with the parameters
// as JSON text. A handler answers with a result object holding at least "errNo", "errMsg"
// and the "userData" it received; OnCallback turns it into the page reply
// {"callback": <request callback>, "parameters": {..., "nativeMethod": <method>}}.
//
// The live-room plug-ins speak a dialect of the same messages: their routing record also
// carries "instance", a "parameters" of null counts as absent, and a reply keeps its
// "userData" among its parameters (a reply that is an array is posted as it is).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace pp {
class Instance;
class Var;
}  // namespace pp

namespace YPPDispatch {

using Handler = std::function<void(pp::Instance* instance, const std::string& parameters)>;
// The plug-in's method lookup (its module table first, then its instance table); an
// empty handler when neither holds the method.
using MethodLookup = std::function<Handler(const std::string& method)>;

// A method table: method name to handler.
using MethodTable = std::map<std::string, Handler>;
// The usual lookup: the module table first, then the instance table.
Handler FindMethod(const MethodTable& moduleTable, const MethodTable& instanceTable, const std::string& method);

// Which form of the family's messages a plug-in speaks.
enum class Dialect { kYpp, kLiveRoom };

// Runs on the plug-in main thread for every page message of the instance.
void HandleMessage(pp::Instance* instance, const pp::Var& message, const MethodLookup& findMethod,
                   Dialect dialect = Dialect::kYpp);

// The reply path: callable from any thread, posts without waiting for the main thread.
void OnCallback(pp::Instance* instance, const std::string& result, Dialect dialect = Dialect::kYpp);

// Calls slower than this are logged as a warning.
constexpr int64_t kSlowCallMs = 100;
// The millisecond clock the dispatcher times handlers with (null: the steady clock).
void SetClock(std::function<int64_t()> clock);

// 32-bit pixels (B, G, R, A; width * height * 4 bytes, top row first) as a JPEG of
// quality 100 in Base64 without line breaks; "" for missing input or a failed encoding.
std::string EncodeImageBase64(const uint8_t* bgra, int width, int height);

}  // namespace YPPDispatch

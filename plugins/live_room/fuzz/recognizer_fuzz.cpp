// The speech services' input: the first byte chooses the reader.
//   0: the rest is a recognition answer (status mapping);
//   otherwise: the rest is a run of received frames, each [flags][length: 2 bytes, big
//   endian][payload], given to the long connection's receive rules.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hub_connection.h"
#include "yhttprecognizer.h"

// The recognizers log through the plug-in foundation, which expects a plug-in module.
namespace pp {
class Module;
Module* CreateModule() { return nullptr; }
}  // namespace pp

namespace {

class Sink : public HubNetworkEvent {
public:
    void onConnect() override {}
    void onConnectError() override {}
    void onMessage(const std::string& text) override { bytes += text.size(); }
    void onNetDelay(int) override {}
    void onNetInfo(const std::string&) override {}
    size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] == 0) {
        bool object = false;
        int code = YALORecognizer::AnswerCode(std::string(reinterpret_cast<const char*>(data + 1), size - 1), &object);
        if (code != 0 && code != 1 && code != 2 && code != 4 && code != 5 && code != 9 && code != 12) __builtin_trap();
        if (!object && code != 12) __builtin_trap();
        return 0;
    }
    Sink sink;
    yrecognizer::Settings settings;
    HubConnection connection(&sink, nullptr, settings);
    size_t at = 1;
    while (at + 3 <= size) {
        int flags = data[at];
        size_t length = (size_t(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        // Lengths past the buffer come as the buffer's size, as the socket would give them.
        int n = static_cast<int>(length > size_t(HubConnection::kFrameBuffer) ? HubConnection::kFrameBuffer : length);
        bool ended = connection.onFrame(reinterpret_cast<const char*>(data + at), n, flags);
        at += length;
        if (ended) break;
    }
    return 0;
}

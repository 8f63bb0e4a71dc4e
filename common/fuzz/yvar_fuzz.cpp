// Page messages: JSON text into YVar and back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ycommon/yvar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Yalo::Common::YVar;
    YVar v = YVar::fromJsonString(std::string(reinterpret_cast<const char*>(data), size));
    std::string text = v.toJsonString();
    YVar again = YVar::fromJsonString(text);
    again.value("cmd").toString();
    again.value(0).toInt();
    again.keys();
    return 0;
}

// Page messages: JSON text into YVar and back. Whatever YVar reads must print
// and read back to the same text, and YVar must read every input as the
// Poco-based reading it replaced did (tests/yvar_poco_reference.h names the
// faults of that reading it does not repeat).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/yvar_poco_reference.h"
#include "ycommon/yvar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Yalo::Common::YVar;
    const std::string input(reinterpret_cast<const char*>(data), size);
    YVar v = YVar::fromJsonString(input);
    std::string text = v.toJsonString();
    YVar again = YVar::fromJsonString(text);
    if (again.toJsonString() != text) {
        std::fprintf(stderr, "printed text reads back differently:\n%s\n%s\n", text.c_str(),
                     again.toJsonString().c_str());
        std::abort();
    }
    again.value("cmd").toString();
    again.value(0).toInt();
    again.keys();
    const std::string difference = YVarReference::differences(input);
    if (!difference.empty()) {
        std::fprintf(stderr, "YVar reads the text unlike the Poco reading:\n%s\n", difference.c_str());
        std::abort();
    }
    return 0;
}

// A log file as the log reader gets it: any bytes, read line by line with the
// built-in key (enciphered lines deciphered, others printed as they are).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const yms::LineCipher* cipher = [] {
        auto* c = new yms::LineCipher();
        c->setKey(yms::LineCipher::kDefaultKey);
        return c;
    }();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    yms::readLog(in, *cipher, out);
    return 0;
}

// A log file as the log reader gets it: any bytes, read line by line with the
// built-in key (enciphered lines deciphered, others printed as they are),
// whole and in pieces under a small line limit; what it prints holds no
// control character but its line ends.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const yms::LineCipher* cipher = [] {
        auto* c = new yms::LineCipher();
        c->setKey(yms::LineCipher::kDefaultKey);
        return c;
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    std::ostringstream out;
    yms::readLog(in, *cipher, out);
    std::ostringstream pieces;
    {
        yms::LogLineReader reader(*cipher, pieces, [](int) {}, 64);
        const size_t step = size ? 1 + data[0] % 17 : 1;
        for (size_t at = 0; at < size; at += step) reader.feed(bytes.data() + at, std::min(step, size - at));
        reader.finish();
    }
    for (const std::string& shown : {out.str(), pieces.str()})
        for (unsigned char c : shown)
            if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) std::abort();
    return 0;
}

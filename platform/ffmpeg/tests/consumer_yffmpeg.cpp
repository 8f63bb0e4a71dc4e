// Built on the public header only, linked against the shared library.
#include <cstdio>
#include <string>

#include "yffmpeg/log.h"
#include "yffmpeg/tls.h"

int main() {
    yffmpeg::setUp();
    yffmpeg::setFallbackSink(nullptr);
    int lines = 0;
    {
        yffmpeg::LogScope scope([&](yffmpeg::LogLevel, const std::string&) { ++lines; });
        (void)scope.outer();
    }
    const std::string masked = yffmpeg::maskLine("open https://h/a?token=abc failed");
    // 16 is libav's AV_LOG_ERROR, given as a number because no libav header is included here.
    if (masked.find("abc") != std::string::npos || yffmpeg::levelOf(16) != yffmpeg::LogLevel::kError) {
        std::fprintf(stderr, "unexpected: %s\n", masked.c_str());
        return 1;
    }
    yffmpeg::setTlsCaFile("/ca.pem");
    if (yffmpeg::tlsCaFile() != "/ca.pem") return 1;
    yffmpeg::setTlsCaFile("");
    // Nothing logs through libav while the scope is open, so its sink must not have run; a count
    // above zero fails the program.
    return lines == 0 ? 0 : 1;
}

#include "Orvanto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// A text field of the record, read no further than its size.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Control characters would split a line of the log.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

int record(const std::string& line) {
    static std::mutex mu;
    const char* path = std::getenv("YALO_ORVANTO_LOG");
    if (!path || !*path) return 0;
    std::lock_guard<std::mutex> lock(mu);
    FILE* f = std::fopen(path, "a");
    if (!f) return 0;
    std::fprintf(f, "%s\n", oneLine(line).c_str());
    std::fclose(f);
    return 0;
}

}  // namespace

ORVANTO_API int OrvantoTips(PubConfig* cfg, const char* roomId) {
    if (!cfg) return -1;
    return record("OrvantoTips room=" + std::string(roomId ? roomId : "") +
                  " user=" + field(cfg->userId, sizeof(cfg->userId)) + " mode=" + std::to_string(cfg->sdk_mode) +
                  " dev=" + std::to_string(cfg->devType));
}

ORVANTO_API int OrvantoTipsLianmai(const char* text) {
    return record("OrvantoTipsLianmai " + std::string(text ? text : ""));
}

ORVANTO_API int OrvantoTipsLianmaiParam(const char* text) {
    return record("OrvantoTipsLianmaiParam " + std::string(text ? text : ""));
}

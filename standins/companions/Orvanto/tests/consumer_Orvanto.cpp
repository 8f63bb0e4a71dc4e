// Uses the tips library through its public header and shared library only:
// every entry's call lands in the call log, one line each.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Orvanto.h"

int main() {
    char path[] = "/tmp/orvanto_consumer_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    setenv("YALO_ORVANTO_LOG", path, 1);
    PubConfig cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    std::memset(cfg.userId, 'u', sizeof(cfg.userId));  // no terminator: read no further than the field
    cfg.sdk_mode = 0;
    cfg.devType = 2;
    const OrvantoTipsFn tips = &OrvantoTips;
    int rc = tips(&cfg, "room1") | OrvantoTipsLianmai("a\nb") | OrvantoTipsLianmaiParam("uid=7&roomId=room1");
    rc |= OrvantoTips(nullptr, "x") == -1 ? 0 : 1;
    std::ifstream in(path);
    const std::string expected[] = {"OrvantoTips room=room1 user=" + std::string(256, 'u') + " mode=0 dev=2",
                                    "OrvantoTipsLianmai a b", "OrvantoTipsLianmaiParam uid=7&roomId=room1"};
    std::string line;
    for (const auto& e : expected) {
        if (!std::getline(in, line) || line != e) {
            std::fprintf(stderr, "expected \"%s\", got \"%s\"\n", e.c_str(), line.c_str());
            rc = 1;
        }
    }
    if (std::getline(in, line)) rc = 1;
    unlink(path);
    return rc;
}

// Linked against the media core's shared library only. The library has no
// public header yet: the one entry point it exports is declared here as its
// callers declare it; the program grows with the public headers.
#include <unistd.h>

#include <cstdio>

#include "IMediaDeviceUtil.h"

namespace yalo {
unsigned long YaloGetCurrentProcessId();
}

int main() {
    if (yalo::YaloGetCurrentProcessId() != static_cast<unsigned long>(getpid())) return 1;
    // The transcoder as outside callers reach it: a file that cannot be
    // opened answers false and leaves the answer alone.
    IMediaDeviceUtil* util = GetMediaDeviceUtilNew();
    if (!util || !util->getVideoTrans()) return 2;
    bool need = true;
    if (util->videoFileFormatCheck("/nonexistent/clip.avi", &need) || !need) return 3;
    std::puts("YaloMediaCoreSDK consumer ok");
    return 0;
}

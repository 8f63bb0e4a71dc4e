// Linked against the media core's shared library only. The library has no
// public header yet: the one entry point it exports is declared here as its
// callers declare it; the program grows with the public headers.
#include <unistd.h>

#include <cstdio>

namespace yalo {
unsigned long YaloGetCurrentProcessId();
}

int main() {
    if (yalo::YaloGetCurrentProcessId() != static_cast<unsigned long>(getpid())) return 1;
    std::puts("YaloMediaCoreSDK consumer ok");
    return 0;
}

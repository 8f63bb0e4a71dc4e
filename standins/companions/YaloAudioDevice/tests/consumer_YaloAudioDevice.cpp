// Built on the public headers only and linked against the shared library:
// opens the default devices and lists them.
#include <cstdio>
#include <initializer_list>

#include "YaloAudioDevice.h"

int main() {
    IYaloAudioDevice* dev = getYaloAudioDevice();
    if (!dev) return 1;
    if (!dev->init(nullptr, nullptr, 0, 0)) return 2;
    char name[128], id[128];
    for (int kind : {kYaloSpeaker, kYaloMicrophone}) {
        if (dev->getDeviceCount(kind) < 1) return 3;
        if (!dev->getDeviceNameAndId(kind, -1, name, sizeof name, id, sizeof id)) return 4;
    }
    if (!dev->setVolume(kYaloSpeaker, 40) || dev->getVolume(kYaloSpeaker) != 40) return 5;
    std::printf("YaloAudioDevice consumer ok: %s backend\n", dev->backendName());
    dev->release();
    return 0;
}

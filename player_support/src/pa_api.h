// The PortAudio calls of the device tests, through a table that a test can replace
// with a scripted device set.
#pragma once

#include <portaudio.h>

namespace yalo_player {

struct PaApi {
    PaError (*initialize)();
    PaError (*terminate)();
    PaHostApiIndex (*getDefaultHostApi)();
    PaDeviceIndex (*getDeviceCount)();
    const PaDeviceInfo* (*getDeviceInfo)(PaDeviceIndex device);
    PaDeviceIndex (*getDefaultInputDevice)();
    PaDeviceIndex (*getDefaultOutputDevice)();
    PaError (*openStream)(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                          double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                          PaStreamCallback* callback, void* userData);
    PaError (*setStreamFinishedCallback)(PaStream* stream, PaStreamFinishedCallback* callback);
    PaError (*startStream)(PaStream* stream);
    PaError (*stopStream)(PaStream* stream);
    PaError (*abortStream)(PaStream* stream);
    PaError (*closeStream)(PaStream* stream);
};

// PortAudio itself.
const PaApi& realPaApi();

}  // namespace yalo_player

// The microphone side of a publisher (first-generation, plain and Kamo): the
// room's external source, or, outside lite mode, a record source of the
// audio device. Header only: each publisher links the audio device itself.
#pragma once

#include "IYRTC.h"
#include "YaloAudioDevice.h"

namespace yrtc {

// Starts the external source, or opens a record source into |capture|
// (left as it is without an audio device).
inline void openAudioInput(const RoomConfig& config, bool lite, IYaloAudioRecordSource*& capture) {
    if (config.extAudioSource) {
        config.extAudioSource->start(0);
    } else if (!lite) {
        if (IYaloAudioDevice* device = getYaloAudioDevice())
            capture = device->newRecordAudioSource(config.audioChannels, config.samplesPerSec);
    }
}

// Stops the external source, or gives the record source back to the device;
// |capture| is null afterwards.
inline void closeAudioInput(const RoomConfig& config, bool lite, IYaloAudioRecordSource*& capture) {
    if (config.extAudioSource) {
        config.extAudioSource->stop();
    } else if (!lite && capture) {
        if (IYaloAudioDevice* device = getYaloAudioDevice()) device->deleteRecordAudioSource(capture);
    }
    capture = nullptr;
}

}  // namespace yrtc

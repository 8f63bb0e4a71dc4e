// The internal interface of the two system audio device implementations (Core
// Audio, and the wave and mixer one of older systems). Indices are positions in
// the implementation's cached lists.
#pragma once

#include <cstddef>
#include <string>

namespace yalo_player {

class IYALOAudioDeviceInterface {
public:
    virtual ~IYALOAudioDeviceInterface() = default;
    virtual int getMicCount() = 0;
    virtual int getMicInfo(int index, char* name) = 0;
    virtual int getCurrentMic() = 0;
    virtual int getSpeakerCount() = 0;
    virtual int getSpeakerInfo(int index, char* name) = 0;
    virtual int getCurrentSpeaker() = 0;
    virtual int setDefaultMic(int index) = 0;
    virtual int getDefaultMic(int* index) = 0;
    virtual int setDefaultSpeaker(int index) = 0;
    virtual int getDefaultSpeaker(int* index) = 0;
    virtual int setSystemVolumn(int volume) = 0;
    virtual int getSystemVolumn(int* volume) = 0;
};

// Writes UTF-16 text as UTF-8 into buffer (size bytes with the terminating
// zero), cut at a character boundary.
void writeUtf8Name(const std::u16string& name, char* buffer, size_t size);

}  // namespace yalo_player

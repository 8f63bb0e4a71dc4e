// Shared pieces of the codec library's implementation.
#pragma once

#include <string>

#include "YaloMediaCodec.h"

namespace yalo {
namespace codec {

// Writes one line through the installed log hook (if any).
void log(const std::string& text);

IYaloVideoEncoder* newH264Encoder(int type);
IYaloVideoEncoder* newVp8Encoder();
IYaloAudioEncoder* newAacEncoder();
IYaloAudioEncoder* newOpusEncoder();
IYaloVideoDecoder* newH264Decoder();
IYaloAudioDecoder* newAacDecoder();
IYaloAudioDecoder* newOpusDecoder();

// ADTS header (7 bytes, no CRC) for an AAC frame of payloadSize bytes.
void writeAdtsHeader(unsigned char* out, int objectType, int sampleRateIndex, int channels, int payloadSize);
// Index of a sample rate in the AAC table; -1 when not listed.
int aacSampleRateIndex(int sampleRate);

}  // namespace codec
}  // namespace yalo

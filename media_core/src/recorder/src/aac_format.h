#pragma once

#include <cstdint>

// AAC-LC AudioSpecificConfig for a sample rate and channel count (rates
// outside the table are described as 44100 Hz).
void aacAudioSpecificConfig(int sampleRate, int channels, uint8_t out[2]);

// A whole ADTS frame of len bytes (its length field equal to len) gives its
// raw AAC payload; false for anything else.
bool adtsPayload(const uint8_t* frame, int len, const uint8_t** payload, int* payloadLen);

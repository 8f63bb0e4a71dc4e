/*
 * Builds the two-byte AAC decoder configuration and finds the raw AAC inside an ADTS frame. Both
 * functions are stateless, and the payload pointer refers into the caller's buffer.
 */
#include "aac_format.h"

void aacAudioSpecificConfig(int sampleRate, int channels, uint8_t out[2]) {
    int index = 4;
    switch (sampleRate) {
        case 48000: index = 3; break;
        case 44100: index = 4; break;
        case 32000: index = 5; break;
        case 24000: index = 6; break;
        case 22050: index = 7; break;
        case 16000: index = 8; break;
        case 12000: index = 9; break;
        case 11025: index = 10; break;
        case 8000: index = 11; break;
        default: break;
    }
    const unsigned ch = unsigned(channels) & 15u;
    // 48000 Hz mono has index 3, so the bytes are 0x11 and 0x88: the index's low bit starts the
    // second byte.
    out[0] = uint8_t((2u << 3) | (unsigned(index) >> 1));
    out[1] = uint8_t(((unsigned(index) & 1u) << 7) | (ch << 3));
}

bool adtsPayload(const uint8_t* d, int len, const uint8_t** payload, int* payloadLen) {
    if (!d || len < 7 || d[0] != 0xFF || (d[1] & 0xF6) != 0xF0) return false;
    const int header = (d[1] & 1) ? 7 : 9;  // protection_absent, else a CRC follows
    // The 13-bit length spans three bytes and counts the header too.
    const int frameLength = ((d[3] & 3) << 11) | (d[4] << 3) | (d[5] >> 5);
    if (frameLength != len || len < header) return false;
    *payload = d + header;
    *payloadLen = len - header;
    return true;
}

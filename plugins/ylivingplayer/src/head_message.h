// The head message a stream view sends to the head view: 32-bit little-endian width and
// height, then width x height x 4 BGRA bytes, rows from the top.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the message holds exactly the picture its header names: both sides positive,
// the size computed in 64 bits equal to the length and within limit bytes.
bool ParseHeadMessage(const uint8_t* data, size_t size, size_t limit, int32_t* width, int32_t* height);

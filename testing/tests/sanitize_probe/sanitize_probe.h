// A library built as the product's libraries are, whose header has an inline
// function: the sanitizer tree's check that such a function, called by the
// library's own code, keeps every check in a test program that calls it too
// (and so has its own copy of it, which the linker may keep for both).
#pragma once

namespace sanitize_probe {

struct Box {
    int value;
};

inline int valueOf(const Box* box) { return box->value; }

// The library's own call of valueOf.
int valueThroughTheLibrary(const Box* box);

}  // namespace sanitize_probe

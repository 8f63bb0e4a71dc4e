// Function objects around the flat API's C callback pointers. Each holds the
// pointer only; a null pointer makes a silent callback. Texts handed to the C
// function live only during the call.
#pragma once

#include <string>
#include <utility>

#include "YaloMediaEngineTypes.h"
#include "yalo_c.h"

namespace yalo_c {

inline yalo::ResultCallback adapt(ResultCallback fn) {
    return [fn](int code, std::string message) {
        std::string text = std::move(message);
        if (fn) fn(code, text.c_str());
    };
}

inline yalo::StreamResultCallback adapt(StreamResultCallback fn) {
    return [fn](int code, std::string message, std::string uId) {
        std::string first = std::move(message);
        std::string second = std::move(uId);
        if (fn) fn(code, first.c_str(), second.c_str());
    };
}

inline yalo::CodeCallback adapt(CodeCallback fn) {
    return [fn](int value) {
        if (fn) fn(value);
    };
}

inline yalo::SoundLevelCallback adapt(SoundLevelCallback fn) {
    return [fn](int first, int second) {
        if (fn) fn(first, second);
    };
}

inline yalo::RecordStopCallback adapt(RecordStopCallback fn) {
    return [fn](int code, int value, std::string message) {
        std::string text = std::move(message);
        if (fn) fn(code, value, text.c_str());
    };
}

inline yalo::AudioDataCallback adapt(AudioDataCallback fn) {
    return [fn](int a, int b, int c, char* data, int length) {
        if (fn) fn(a, b, c, data, length);
    };
}

// The microphone test's level callback: each value is logged, then handed on.
yalo::CodeCallback adaptMicLevel(CodeCallback fn);

}  // namespace yalo_c

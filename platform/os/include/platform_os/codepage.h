#pragma once

// Text encodings: UTF-8 <-> UTF-16 (char16_t, surrogate pairs) and UTF-8 <->
// code page 936 ("ANSI") through iconv. Every conversion is strict: invalid
// input, or a character the target cannot hold, makes it fail and leaves out
// empty.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform_os {

bool utf8ToUtf16(const std::string& in, std::u16string& out);
bool utf16ToUtf8(const std::u16string& in, std::string& out);
bool utf8ToCp936(const std::string& in, std::string& out);
bool cp936ToUtf8(const std::string& in, std::string& out);
// Any pair of encodings iconv knows.
bool iconvConvert(const char* from, const char* to, const std::string& in, std::string& out);
bool isValidUtf8(const std::string& in);

// One code point at a time, for converters with their own rules on bad input.
// decodeUtf8 reads the sequence at in[i], stores its value in cp and moves i
// past it; on a malformed sequence (a stray or missing continuation byte, a
// sequence cut short) it returns false and leaves i where it was. Strict
// decoding also refuses overlong forms, surrogates and values above U+10FFFF;
// FormOnly decoding takes whatever value well-formed bytes carry.
enum class Utf8Decoding { Strict, FormOnly };
bool decodeUtf8(const std::string& in, size_t& i, uint32_t& cp, Utf8Decoding rules = Utf8Decoding::Strict);
// Appends cp in UTF-8 form. Values outside Unicode are not checked: callers
// that may hold them replace them first.
void appendUtf8(std::string& out, uint32_t cp);

}  // namespace platform_os

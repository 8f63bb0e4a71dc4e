#pragma once

// Small text helpers shared by the libraries that build URLs, queries and
// JSON text.

#include <string>

namespace platform_os {

// Percent-encodes text byte by byte with upper-case hex digits. ASCII letters,
// digits and the characters in keep stay as they are; with spaceAsPlus a
// space becomes '+', as form bodies write it.
std::string percentEncode(const std::string& text, const char* keep = "-._~", bool spaceAsPlus = false);

// Appends text as a JSON string: in double quotes, with the quote, the
// backslash and control characters escaped (b f n r t by letter, the others
// as four-digit u escapes); every other byte is copied as it is.
void appendJsonQuoted(std::string& out, const std::string& text);

}  // namespace platform_os

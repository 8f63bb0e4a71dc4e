/*
 * Turns date and time strings laid out like the compiler's __DATE__ and __TIME__ into one line of
 * text, or an empty string if either is null or malformed.
 */
#include "platform_os/build_stamp.h"

#include <cstdio>
#include <cstring>

namespace platform_os {

std::string buildStampText(const char* date, const char* time) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!date || !time || std::strlen(date) != 11 || std::strlen(time) != 8) return std::string();
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(date, kMonths[i], 3) == 0) month = i + 1;
    }
    int day = 0, year = 0, h = 0, m = 0, s = 0;
    // %d skips leading blanks, so a day padded with a space reads like one with two digits.
    if (month == 0 || std::sscanf(date + 4, "%d %d", &day, &year) != 2 ||
        std::sscanf(time, "%d:%d:%d", &h, &m, &s) != 3) {
        return std::string();
    }
    char text[64];
    std::snprintf(text, sizeof text, "SDK_build time : %04d%02d%02d_%02d%02d%02d", year, month, day, h, m, s);
    return text;
}

}  // namespace platform_os

// RTC clock helpers (NTP-corrected time), SNTP client and SEI helpers.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class RtcUtils {
public:
    // System time in milliseconds since 1970, uncorrected.
    static int64_t systemTimeMs();
    // Local time on the unix 100 ns scale (truncated to whole microseconds).
    static int64_t unixNow100ns();
};

// NTP timestamps (seconds since 1900 and a 32-bit fraction) <-> unix 100 ns.
int64_t ntpToUnix100ns(uint32_t seconds, uint32_t fraction);
void unix100nsToNtp(int64_t unix100ns, uint32_t* seconds, uint32_t* fraction);
// Offset and round trip of one exchange (all unix 100 ns).
void sntpOffset(int64_t t1, int64_t t2, int64_t t3, int64_t t4, int64_t* offset, uint32_t* rtt);

// One request and reply with one IPv4 address. 0 on success, else an error
// code. Replies are accepted only from the server's address and port, of
// exactly 48 bytes, in server mode, echoing our transmit time as their
// originate time, with a stratum of 1 to 15, no alarm leap indicator and
// non-zero receive and transmit times.
int sntpExchange(const char* address, uint16_t port, int timeoutMs, int64_t* t1, int64_t* t2, int64_t* t3,
                 int64_t* t4);
int sntpQuery(const char* host, uint16_t port, int timeoutMs, int64_t* corrected, int64_t* offset, uint32_t* rtt);

// Error code of a reply that is not acceptable (see sntpExchange).
const int kSntpBadReply = -4;

class NtpClock {
public:
    static void setServers(const std::string& list);
    static std::vector<std::string> servers();
    // One calibration run from a random entry of the list.
    static bool calibrate();
    // The same, starting at `startIndex` (modulo the list size).
    static bool calibrateFrom(size_t startIndex);

    static int64_t nowMs();
    static int32_t nowMs32();
    static uint32_t rttMs();
    // Offset in ms; 0 when not calibrated.
    static int64_t offsetMs();
    static bool calibrated();

    // Time allowed for each server address (5000 ms unless changed).
    static void setQueryTimeoutMs(int ms);
    static int queryTimeoutMs();
    // Forgets the calibration (tests).
    static void resetForTesting();

    static const uint16_t kDefaultPort = 123;
};

class SeiUtils {
public:
    static int seiSize(uint32_t n);
    static const uint8_t* parseSei(const uint8_t* nal, int length, int* payloadSize, bool* alternateUuid);
};

#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace ytesting {

// Launchers for the outside tools the RTC checks use. Each throws
// std::runtime_error naming the Debian package when its program is missing.

struct ToolResult {
    int status = -1;     // exit code; 128 + signal; -1 when it never ended
    std::string output;  // stdout and stderr together
};

// Runs a program to its end (killed after |timeout|).
ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

// tshark over a capture: for every packet that |displayFilter| keeps, the
// values of |fields| (one string per field, several occurrences joined by
// ","). |extraArgs| go before the filter, e.g. {"-d", "udp.port==5004,rtp"}.
// Throws when tshark fails.
std::vector<std::vector<std::string>> tsharkFields(const std::string& pcap, const std::string& displayFilter,
                                                   const std::vector<std::string>& fields,
                                                   const std::vector<std::string>& extraArgs = {});

// gst-launch-1.0 with the pipeline's elements and properties as arguments.
ToolResult runGstLaunch(const std::vector<std::string>& pipeline,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A Python script run by Debian's /usr/bin/python3 (a python3 earlier on
// PATH may lack the Debian Python packages). Throws, naming the package,
// when the script fails because a module of |requiredModules| ({module,
// Debian package}) is not installed.
ToolResult runPython(const std::string& script, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& requiredModules = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// GStreamer rtpbin set-ups that need signals (RTX senders and receivers),
// through runPython with python3-gi and GStreamer's introspection data:
// "send" and "receive" as described at the top of testing/scripts/gst_rtpbin.py.
ToolResult runRtpbin(const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
// runRtpbin on a thread of its own, for a receiver that runs while the test
// sends; get() rethrows what runRtpbin threw. (Wait for its ports with
// waitForUdpPortsBound before sending.)
std::future<ToolResult> startRtpbin(const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Lower-case hex of bytes, as the Python peers take packets on their
// command line and print them.
std::string toHex(const uint8_t* data, size_t size);
inline std::string toHex(const std::vector<uint8_t>& bytes) { return toHex(bytes.data(), bytes.size()); }

// The number on the line "<name> <number>" of a tool's output (as the
// rtpbin receiver prints its counts); -1 when there is no such line.
long outputValue(const std::string& output, const std::string& name);

}  // namespace ytesting

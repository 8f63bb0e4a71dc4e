#include "ytesting/tools.h"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "ytesting/process.h"

namespace ytesting {
namespace {

const char kDebianPython[] = "/usr/bin/python3";

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!text.empty() && text.back() == sep)
        parts.emplace_back();
    return parts;
}

bool isNumber(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout) {
    ChildProcess p;
    p.start(program, args);
    ToolResult r;
    r.status = p.waitForExit(timeout).value_or(-1);
    if (r.status == -1)
        p.stop();
    r.output = p.output();
    return r;
}

std::vector<std::vector<std::string>> tsharkFields(const std::string& pcap, const std::string& displayFilter,
                                                   const std::vector<std::string>& fields,
                                                   const std::vector<std::string>& extraArgs) {
    const std::string tshark = requireProgram("tshark", "tshark");
    std::vector<std::string> args = {"-n", "-r", pcap};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!displayFilter.empty()) {
        args.push_back("-Y");
        args.push_back(displayFilter);
    }
    // The frame number first: lines that do not start with one are tshark's
    // own messages (it writes them to the same output).
    args.insert(args.end(), {"-T", "fields", "-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=,",
                             "-e", "frame.number"});
    for (const std::string& f : fields) {
        args.push_back("-e");
        args.push_back(f);
    }
    const ToolResult r = runTool(tshark, args, std::chrono::seconds(60));
    if (r.status != 0)
        throw std::runtime_error("tshark failed (" + std::to_string(r.status) + "): " + r.output);
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cols = split(line, '|');
        if (cols.size() != fields.size() + 1 || !isNumber(cols[0]))
            continue;
        cols.erase(cols.begin());
        rows.push_back(std::move(cols));
    }
    return rows;
}

ToolResult runGstLaunch(const std::vector<std::string>& pipeline, std::chrono::milliseconds timeout) {
    const std::string gst = requireProgram("gst-launch-1.0", "gstreamer1.0-tools");
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), pipeline.begin(), pipeline.end());
    return runTool(gst, args, timeout);
}

ToolResult runPython(const std::string& script, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& requiredModules,
                     std::chrono::milliseconds timeout) {
    if (::access(kDebianPython, X_OK) != 0)
        throw std::runtime_error(std::string(kDebianPython) + " is missing: install the Debian package python3");
    std::vector<std::string> all = {script};
    all.insert(all.end(), args.begin(), args.end());
    ToolResult r = runTool(kDebianPython, all, timeout);
    // A module that is not installed is told apart from a failing script.
    for (const auto& m : requiredModules) {
        if (r.status != 0 && r.output.find("No module named '" + m.first) != std::string::npos)
            throw std::runtime_error("Python module " + m.first + " is missing: install the Debian package " +
                                     m.second + " (" + r.output + ")");
    }
    return r;
}

ToolResult runRtpbin(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    ToolResult r = runPython(std::string(YTESTING_SCRIPTS_DIR) + "/gst_rtpbin.py", args, {{"gi", "python3-gi"}}, timeout);
    if (r.status != 0 && r.output.find("Namespace Gst not available") != std::string::npos)
        throw std::runtime_error("GStreamer's introspection data is missing: install the Debian package "
                                 "gir1.2-gstreamer-1.0 (" + r.output + ")");
    return r;
}

std::future<ToolResult> startRtpbin(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    return std::async(std::launch::async, [args, timeout] { return runRtpbin(args, timeout); });
}

std::string toHex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

long outputValue(const std::string& output, const std::string& name) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > name.size() + 1 && line.compare(0, name.size(), name) == 0 && line[name.size()] == ' ' &&
            isNumber(line.substr(name.size() + 1)))
            return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

}  // namespace ytesting

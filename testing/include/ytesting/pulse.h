#pragma once

#include "ytesting/process.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

#include <chrono>
#include <string>
#include <vector>

namespace ytesting {

// A private PulseAudio server started by the test: `pulseaudio -n
// --daemonize=no --exit-idle-time=-1` with its own runtime folder and home, the
// native protocol on a socket in the test's folder, no system service and no
// device of this machine. The test loads null sinks and sources; clients reach
// the server through PULSE_SERVER (useInThisProcess() sets it, so PortAudio and
// ALSA's pulse plug-in in the test program find it). The monitor source of a null
// sink ("<sink>.monitor") records what was played into it.
class PulseAudioServer {
public:
    PulseAudioServer();
    ~PulseAudioServer();

    // Throws std::runtime_error (naming the Debian package or with the server's
    // output) when pulseaudio or pactl is missing or the server does not answer.
    void start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void stop();

    std::string socketPath() const;  // the native protocol's socket
    std::string serverAddress() const { return "unix:" + socketPath(); }
    // "PULSE_SERVER=...", "PULSE_COOKIE=..." and the like, for child programs.
    std::vector<std::string> clientEnv() const;
    // Points this process's PulseAudio clients (and ALSA's "pulse" and "default"
    // devices) at the server.
    void useInThisProcess() const;

    // pactl with the given arguments against this server; throws when it fails.
    std::string pactl(const std::vector<std::string>& args) const;
    // Loads module-null-sink / module-null-source; returns the module index.
    int loadNullSink(const std::string& name, int channels = 2, int rate = 48000);
    int loadNullSource(const std::string& name, int channels = 2, int rate = 48000);
    void setDefaultSink(const std::string& name);
    void setDefaultSource(const std::string& name);

    // Starts parec recording `source` (for example "<sink>.monitor") as raw
    // 16-bit little-endian PCM into `path`; stop the returned process to finish.
    void startRecording(ChildProcess& recorder, const std::string& source, const std::string& path, int channels = 2,
                        int rate = 48000) const;

    ChildProcess& process() { return process_; }
    const std::string& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    ChildProcess process_;
};

}  // namespace ytesting

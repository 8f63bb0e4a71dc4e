/*
 * Runs a private PulseAudio daemon as a child process and drives it with the pactl and parec
 * tools. The daemon's socket, home, state, client config and log all sit in one temporary
 * directory, so nothing touches the user's own sound setup. start() returns only once the daemon
 * has answered a client, and the load, default and recording calls need it to have done so. Each
 * tool gets clientEnv(), which points it at this daemon's socket.
 */
#include "ytesting/pulse.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace ytesting {

PulseAudioServer::PulseAudioServer() : dir_("ytesting-pulse") {}

PulseAudioServer::~PulseAudioServer() { stop(); }

std::string PulseAudioServer::socketPath() const { return dir_.file("native"); }

std::vector<std::string> PulseAudioServer::clientEnv() const {
    return {"PULSE_SERVER=" + serverAddress(), "PULSE_COOKIE=" + dir_.file("cookie"),
            "PULSE_CLIENTCONFIG=" + dir_.file("client.conf")};
}

// Splits at the first '=', so a value that itself holds '=' stays whole. This overwrites variables
// of the whole process, and setenv must not run while another thread reads the environment.
void PulseAudioServer::useInThisProcess() const {
    for (const std::string& e : clientEnv()) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

void PulseAudioServer::start(std::chrono::milliseconds timeout) {
    const std::string pulseaudio = requireProgram("pulseaudio", "pulseaudio");
    // The path is not kept: this makes a missing tool fail here with its package name, rather than
    // as a timeout in the poll below.
    requireProgram("pactl", "pulseaudio-utils");
    const std::string runtime = dir_.subdir("runtime");
    const std::string home = dir_.subdir("home");
    dir_.write("client.conf", "autospawn = no\n");
    ProcessOptions opts;
    opts.outputFile = dir_.file("pulseaudio.log");
    opts.env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + home + "/.config",
                "PULSE_RUNTIME_PATH=" + runtime, "PULSE_STATE_PATH=" + dir_.subdir("state"),
                "PULSE_CLIENTCONFIG=" + dir_.file("client.conf")};
    // Staying in the foreground keeps the daemon the direct child that process_ watches and kills.
    // With -n the default script is not loaded, so the socket module is the only one at first, and
    // the idle time of -1 keeps the daemon up while no client is connected.
    process_.start(pulseaudio,
                   {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit=yes",
                    "--disable-shm=yes", "--log-target=stderr", "--log-level=warning",
                    "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socketPath()},
                   opts);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A daemon that dies ends the wait at once. The deadline is checked between tries only, so a
    // pactl try begun just before it can overrun it by up to 5 seconds.
    while (std::chrono::steady_clock::now() < deadline && process_.running()) {
        // The socket file alone does not prove that the daemon serves it; a completed pactl info
        // does.
        if (std::filesystem::exists(socketPath())) {
            ToolResult r = runTool("env", [&] {
                std::vector<std::string> a = clientEnv();
                a.insert(a.end(), {"pactl", "info"});
                return a;
            }(), std::chrono::seconds(5));
            if (r.status == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Taken before stop(), so that the message tells whether the daemon was still running or had
    // already exited.
    const std::string why = process_.describe();
    process_.stop();
    throw std::runtime_error("the private PulseAudio server did not start: " + why);
}

void PulseAudioServer::stop() { process_.stop(); }

std::string PulseAudioServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> a = clientEnv();
    a.push_back("pactl");
    a.insert(a.end(), args.begin(), args.end());
    ToolResult r = runTool("env", a, std::chrono::seconds(10));
    if (r.status != 0) throw std::runtime_error("pactl failed (" + std::to_string(r.status) + "): " + r.output);
    return r.output;
}

namespace {
// stoi skips the newline after the number, so "23\n" gives 23. Empty, non-numeric or too large
// output throws, and is reported with its text.
int moduleIndex(const std::string& out) {
    try {
        return std::stoi(out);
    } catch (const std::exception&) {
        throw std::runtime_error("pactl load-module gave no module index: " + out);
    }
}
}  // namespace

int PulseAudioServer::loadNullSink(const std::string& name, int channels, int rate) {
    return moduleIndex(pactl({"load-module", "module-null-sink", "sink_name=" + name,
                              "channels=" + std::to_string(channels), "rate=" + std::to_string(rate),
                              "format=s16le"}));
}

int PulseAudioServer::loadNullSource(const std::string& name, int channels, int rate) {
    return moduleIndex(pactl({"load-module", "module-null-source", "source_name=" + name,
                              "channels=" + std::to_string(channels), "rate=" + std::to_string(rate),
                              "format=s16le"}));
}

void PulseAudioServer::setDefaultSink(const std::string& name) { pactl({"set-default-sink", name}); }
void PulseAudioServer::setDefaultSource(const std::string& name) { pactl({"set-default-source", name}); }

// Returns once parec has been started, which may be before the first samples arrive. The caller
// owns the recorder and ends the recording by stopping it. The tool's messages go to path +
// ".log", apart from the samples.
void PulseAudioServer::startRecording(ChildProcess& recorder, const std::string& source, const std::string& path,
                                      int channels, int rate) const {
    const std::string parec = requireProgram("parec", "pulseaudio-utils");
    ProcessOptions opts;
    opts.env = clientEnv();
    opts.outputFile = path + ".log";
    recorder.start(parec,
                   {"--device=" + source, "--format=s16le", "--rate=" + std::to_string(rate),
                    "--channels=" + std::to_string(channels), "--latency-msec=20", path},
                   opts);
}

}  // namespace ytesting

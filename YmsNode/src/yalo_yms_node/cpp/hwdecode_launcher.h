#pragma once

// Starts the decoder probe beside the add-on for H.264 and then H.265.

#include <string>
#include <vector>

namespace node_yms {

// Folder of the loaded add-on file (empty when it cannot be found).
std::string addonFolder();

// Program and arguments of one probe run: <folder>/hwdecprobe with the clip
// folder, the codec, the user id and the log id, each one argument.
void probeCommand(const std::string& folder, const std::string& codec, const std::string& userId,
                  const std::string& logId, std::string& program, std::vector<std::string>& args);

// Runs the two probes one after the other on a detached thread and returns at
// once. false when the thread cannot be started.
bool startHwDecodeProbe(const std::string& folder, const std::string& userId, const std::string& logId);

}  // namespace node_yms

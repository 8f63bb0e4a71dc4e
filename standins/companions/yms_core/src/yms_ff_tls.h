// TLS checks for every network open of the streaming core's libavformat
// calls (HTTP(S) and HLS pulls, RTMPS pulls and publishes, the nested opens
// of playlists, keys and segments), through the process's one helper
// (yffmpeg/tls.h): the peer's chain checked against the CA file (the
// "ca_file" setting, else the process's, else the system's store) and the
// certificate's names against the URL's host.
#pragma once

#include <string>

#include "yffmpeg/tls.h"

namespace yms_core {

// The "ca_file" setting of config.ini; empty for the system's store.
std::string tlsCaFileSetting();

inline void addTlsVerifyOptions(AVDictionary** opts) { yffmpeg::addTlsVerifyOptions(opts, tlsCaFileSetting()); }

}  // namespace yms_core

// TLS checks for every network open of libavformat (HTTP(S) and HLS pulls,
// RTMPS pulls and publishes, the nested opens of playlists, keys and
// segments, the playback core's media). libavformat verifies nothing unless
// told: these options make it check the peer's chain against a CA file (the
// caller's, else the process's setting, else the system's store) and the
// certificate's names against the URL's host. A failed check fails the open
// with the TLS stack's error.
#pragma once

#include <string>

struct AVDictionary;  // libavutil/dict.h

#include "yffmpeg/log.h"

namespace yffmpeg {

// The CA file of the process's TLS checks; "" (the default): the system's store.
YFFMPEG_API void setTlsCaFile(const std::string& path);
YFFMPEG_API std::string tlsCaFile();

// "tls_verify" on, and "ca_file" set to caFile, or the process's setting when
// caFile is empty (nothing when both are: the system's store).
YFFMPEG_API void addTlsVerifyOptions(AVDictionary** opts, const std::string& caFile = std::string());

}  // namespace yffmpeg

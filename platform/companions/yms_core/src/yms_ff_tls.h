// TLS checks for every network open of libavformat (HTTP(S) and HLS pulls,
// RTMPS pulls and publishes, the nested opens of playlists, keys and
// segments). libavformat verifies nothing unless told: these options make it
// check the peer's chain against the CA file (the "ca_file" setting, else
// the system's store) and the certificate's names against the URL's host.
// A failed check fails the open with the TLS stack's error.
#pragma once

#include <string>

extern "C" {
#include <libavutil/dict.h>
}

namespace yms_core {

// The "ca_file" setting of config.ini; empty for the system's store.
std::string tlsCaFileSetting();

inline void addTlsVerifyOptions(AVDictionary** opts) {
  av_dict_set(opts, "tls_verify", "1", 0);
  const std::string ca = tlsCaFileSetting();
  if (!ca.empty()) av_dict_set(opts, "ca_file", ca.c_str(), 0);
}

}  // namespace yms_core

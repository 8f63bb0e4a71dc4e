// TLS checks for every network open of libavformat (HTTP(S) and HLS pulls,
// RTMPS pulls and publishes, the nested opens of playlists, keys and
// segments, the playback core's media). libavformat verifies nothing unless
// told: these options make it check the peer's chain against a CA file (the
// caller's, else the process's setting, else the system's store) and the
// certificate's names against the URL's host. A failed check fails the open
// with the TLS stack's error.
#pragma once

#include <cstdarg>
#include <string>

struct AVDictionary;     // libavutil/dict.h
struct AVFormatContext;  // libavformat/avformat.h

#include "yffmpeg/log.h"

namespace yffmpeg {

// The CA file of the process's TLS checks; "" (the default): the system's store.
YFFMPEG_API void setTlsCaFile(const std::string& path);
YFFMPEG_API std::string tlsCaFile();

// "tls_verify" on, and "ca_file" set to caFile, or the process's setting when
// caFile is empty (nothing when both are: the system's store).
YFFMPEG_API void addTlsVerifyOptions(AVDictionary** opts, const std::string& caFile = std::string());

// Puts every open of a demuxer context under the checks: the first open and the
// nested ones (HLS playlists, keys, segments), which libavformat hands only some
// of the caller's options. A nested open goes only over the scheme of the address
// the context opens (a playlist over https never sends a key or segment over plain
// http, a local one never reaches the network) and verifies its TLS peer with the
// process's CA file. Call on a context fresh from avformat_alloc_context, before
// avformat_open_input; it takes the context's io_open hook, not its opaque.
YFFMPEG_API void checkEveryOpen(AVFormatContext* ctx);

// The scheme of an address in lower case ("https"); "file" for a path.
YFFMPEG_API std::string urlScheme(const std::string& url);

// The protocol list ("protocol_whitelist") of an open of url: the given one,
// without "http" when url is an https address, so that nothing beneath it goes
// over plain http.
YFFMPEG_API std::string protocolsFor(const std::string& url, const std::string& protocols);

// libavformat's HTTP follows a redirect inside one open over a plain TCP
// connection, whatever the protocol list says. Once setUp() installed the log
// callback, an https connection whose answer redirects to any scheme but https
// has its protocol list emptied before it follows: the redirect fails (the
// open's error, "redirect from https to ... refused" in the log) and no plain
// request is sent. Used by the log layer, which sees the answer's header lines.
void refuseDowngrade(void* avcl, const char* format, va_list args);

// Whether that watch is on: the log callback of setUp() is the one libav
// calls now (another part of the process may have put its own in place).
// While it is off, checkEveryOpen's opens of https addresses follow no
// redirect at all ("max_redirects" 0): the refusal never hangs on the log.
YFFMPEG_API bool downgradeWatchActive();
// For an open hook of its own (checkEveryOpen's does it): "max_redirects" 0
// in opts when url is an https address and the watch is off.
YFFMPEG_API void guardHttpsRedirects(AVDictionary** opts, const std::string& url);

// The scheme (lower case) that the header line of an https answer sends a
// redirect to when it leaves https: "http" for "Location: http://h/x"; empty
// for any other header, a relative address or one that stays on https.
YFFMPEG_API std::string downgradeScheme(const char* headerLine);

}  // namespace yffmpeg

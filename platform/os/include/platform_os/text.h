#pragma once

// Small text helpers shared by the libraries that build URLs, queries and
// JSON text.

#include <string>
#include <vector>

namespace platform_os {

// Percent-encodes text byte by byte with upper-case hex digits. ASCII letters,
// digits and the characters in keep stay as they are; with spaceAsPlus a
// space becomes '+', as form bodies write it.
std::string percentEncode(const std::string& text, const char* keep = "-._~", bool spaceAsPlus = false);

// Appends text as a JSON string: in double quotes, with the quote, the
// backslash and control characters escaped (b f n r t by letter, the others
// as four-digit u escapes); every other byte is copied as it is.
void appendJsonQuoted(std::string& out, const std::string& text);

// Text from a page, a peer or the service made safe as one part of a file
// name: "/", "\" and NUL become '_', and a whole "." or ".." becomes "_", so
// the name never leads out of its folder.
std::string fileNamePart(std::string text);

// How a masked value is written: "***" in its place, its first two bytes kept
// and every other byte written as '*' (values of two bytes or fewer become all
// '*'), left out, or left out but for passwords (keys ending in pwd, passwd or
// password), which become "***".
enum class MaskStyle { kStars, kKeepTwo, kOmit, kOmitButStarPasswords };

// True when a key names a credential: its lower-case form ends with one of
// token, sign, signature, password, passwd, pwd, secret, appkey, app_key,
// accesskey, secretkey, auth_key, authkey, ticket, usersig, encryptkey,
// decode_key, apikey, api_key, api-key, streamkey, stream_key, sig,
// credential, credentials, authorization or passphrase (so access_token,
// roomToken, txSecret, userSig, genUserSig, ice-pwd and icePwd are keys too).
bool isSecretKey(const std::string& key);

// The one masker for text that may reach a log. Masks the value of every
// credential key in the forms log text carries them: JSON members with any
// whitespace around the colon (also JSON escaped inside JSON), key=value in
// queries and form bodies (also inside a URL that is itself a query value,
// percent-encoded once or twice or not at all), key: value, and SDP
// "a=ice-pwd:" lines. An array or object value is masked whole (brackets
// kept); a bare authorization value ("Bearer X") runs to the end of its line.
// Text holding no credential comes back byte for byte.
std::string maskSecrets(const std::string& text, MaskStyle style = MaskStyle::kStars);
// The same, masking also the values of the extra keys (whole key names, any letter
// case): for callers whose messages carry identifiers that are secret to them.
std::string maskSecrets(const std::string& text, const std::vector<std::string>& extraKeys,
                        MaskStyle style = MaskStyle::kStars);

// The keys naming the caller's account (its application id), which the
// callers whose messages carry them mask as extra keys.
const std::vector<std::string>& accountKeys();

// A URL as a log may show it: the user information ("user:password@") and
// the fragment replaced by "***"; every query value masked but those of a few
// harmless keys (uid, userid, roomid, ts, time, txTime, expires, v, ver,
// version, type, format, fmt, vhost, lang, codec), a parameter without '='
// masked whole, key names compared percent-decoded (a URL nested as a query
// value goes with its value); and the stream key replaced by "***": for
// rtmp(s) and webrtc URLs the path after the application name, for HTTP-FLV
// (http(s) URLs whose last path segment ends in ".flv") that segment but for
// its ".flv", for HLS and DASH addresses (a last segment ending in .m3u8,
// .mpd, .ts, .m4s and the like) every path segment that looks like a token
// (one holding '=', or 16 or more letters and digits of both kinds with only
// - _ ~ + % besides), the file's extension kept.
std::string maskStreamUrl(const std::string& url);

// Free text (a log line, a JSON text) with every URL in it ("scheme://" up to
// a blank or a quote) masked as maskStreamUrl masks it, then every credential
// maskSecrets knows. The log sinks pass every line through it.
std::string maskUrlsInText(const std::string& text);
// The same with the extra keys and the style of maskSecrets for credentials.
std::string maskUrlsInText(const std::string& text, const std::vector<std::string>& extraKeys,
                           MaskStyle style = MaskStyle::kStars);

// A URL as a log line may name it: scheme, host and path only (the query,
// the fragment and any user information dropped), masked as maskStreamUrl
// masks it (a stream key becomes "***").
std::string urlWithoutQuery(const std::string& url);

// What an upload keeps of the server's reply: its first `keep` bytes, for the
// log line that names the answer; the rest is counted and dropped. write() has
// the form of libcurl's write callback (CURLOPT_WRITEFUNCTION, the sink as
// CURLOPT_WRITEDATA): an upload's answer is short, so once more than
// `readLimit` bytes came it ends the transfer (libcurl's write error) and sets
// cut, the status line having come by then.
struct ReplyHead {
  size_t keep = 256;
  size_t readLimit = 64 * 1024;
  std::string text;
  size_t total = 0;
  bool cut = false;

  static size_t write(char* data, size_t size, size_t count, void* sink);
  // The kept bytes as one log line: control characters as blanks, URLs masked
  // as maskUrlsInText masks them and secret keys as maskSecrets does.
  std::string forLog() const;
};

}  // namespace platform_os

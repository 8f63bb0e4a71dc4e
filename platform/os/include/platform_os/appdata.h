#pragma once

#include <cstdio>
#include <string>

namespace platform_os {

// The per-user local application-data folder ($XDG_DATA_HOME, default ~/.local/share).
std::string localAppDataDir();
// The per-user roaming application-data folder ($XDG_CONFIG_HOME, default ~/.config).
std::string roamingAppDataDir();

// This user's home folder: $HOME when it is an absolute path, else the
// password database's entry of this user. With neither it is "" and the
// application-data folders are "" too (a clear error on standard error,
// once): settings and logs are then neither read nor written, never put in
// a folder another user could make first. An XDG_* variable that is not an
// absolute path is ignored.
std::string homeDir();

// The client's private folders and files (configuration, logs, crash
// reports, uploads), whatever the umask: makePrivateDirs makes dir and its
// missing parents 0700 and leaves folders that are there as they are; true
// when dir is a folder then. With ownFolder (a folder the caller keeps to
// itself, such as its temporary folder) dir must also be a folder of this
// user's and no link, and is brought to 0700; false (errno set) otherwise.
bool makePrivateDirs(const std::string& dir, bool ownFolder = false);
// Opens path with flags (O_WRONLY, O_APPEND, O_TRUNC...), creating it 0600
// when O_CREAT is among them, never through a link (O_NOFOLLOW); an existing
// file must be a plain file of this user's, and is brought to 0600. Returns
// the descriptor, or -1 (errno set: ELOOP for a link, EPERM for another
// user's or a non-plain file).
int openPrivateFile(const std::string& path, int flags);
// Whether the open descriptor is a plain file owned by this user.
bool isOwnPlainFile(int fd);
// openPrivateFile as a stdio stream, for mode "w", "w+", "a" or "a+" (a "b"
// in it changes nothing); null (errno set) when it cannot be opened.
std::FILE* openPrivateStream(const std::string& path, const char* mode);
// Writes data to path (replacing what it held) through openPrivateFile.
bool writePrivateFile(const std::string& path, const std::string& data);

}  // namespace platform_os

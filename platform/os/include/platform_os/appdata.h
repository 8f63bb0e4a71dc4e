#pragma once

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
// missing parents 0700, and brings dir itself to 0700 when it is this user's;
// false (errno set) when a part cannot be made, or dir is not a folder of
// this user's (a link, another user's folder).
bool makePrivateDirs(const std::string& dir);
// Opens path with flags (O_WRONLY, O_APPEND, O_TRUNC...), creating it 0600
// when O_CREAT is among them, never through a link (O_NOFOLLOW); an existing
// file must be a plain file of this user's, and is brought to 0600. Returns
// the descriptor, or -1 (errno set: ELOOP for a link, EPERM for another
// user's or a non-plain file).
int openPrivateFile(const std::string& path, int flags);
// Whether the open descriptor is a plain file owned by this user.
bool isOwnPlainFile(int fd);

}  // namespace platform_os

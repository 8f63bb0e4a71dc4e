// The platform layer's readers of outside text: INI files, registry hive
// files and the secret masker. The first byte picks the reader.
#include <algorithm>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform_os/inifile.h"
#include "platform_os/registry.h"
#include "platform_os/text.h"

namespace {

// Made on the first call and kept for the life of the process. It also points the XDG variables at
// the new directory, so paths derived from them land there and not in the user's own folders; call
// it before asking for such a path.
std::string& folder() {
    static std::string* dir = [] {
        char tmpl[] = "/tmp/yalo_fuzz_XXXXXX";
        auto* d = new std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
        setenv("XDG_CONFIG_HOME", d->c_str(), 1);
        setenv("XDG_DATA_HOME", d->c_str(), 1);
        return d;
    }();
    return *dir;
}

// Writes by length in binary mode, so zero bytes in the input reach the file; if it cannot be
// opened, nothing is written.
void writeFile(const std::string& path, const std::string& text) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string dir = folder();
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Bytes 0, 3, 6 go to the INI reader, 1, 4, 7 to the registry and 2, 5, 8 to the text
    // functions.
    switch (data[0] % 3) {
        case 0: {
            const std::string path = dir + "/fuzz.ini";
            writeFile(path, text);
            platform_os::iniReadString(path, "sdk", "apiServer", "d");
            // Values of 16 bytes or more do not fit here with a terminator, which exercises the
            // reader's limit.
            char buf[16];
            platform_os::iniReadToBuffer(path, "config", "log_key", "", buf, sizeof buf);
            platform_os::iniWriteString(path, "sdk", "token", "v");
            break;
        }
        case 1: {
            // Worked out once, after folder() has set the variables. The parent folder is created
            // because fopen makes files only, not directories.
            static const std::string path = [] {
                std::string p = platform_os::registryHiveFile(platform_os::RegHive::CurrentUser);
                std::system(("mkdir -p '" + p.substr(0, p.rfind('/')) + "'").c_str());
                return p;
            }();
            writeFile(path, text);
            if (auto key = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, "Software\\Yalo")) {
                std::string s;
                uint32_t d = 0;
                key->getString("Path", s);
                key->getDword("Version", d);
                key->subKeys();
                key->valueNames();
            }
            break;
        }
        default: {
            platform_os::maskSecrets(text);
            platform_os::maskSecrets(text, platform_os::MaskStyle::kKeepTwo);
            platform_os::maskStreamUrl(text);
            platform_os::maskUrlsInText(text);
            platform_os::maskUrlsInText(text, platform_os::accountKeys(), platform_os::MaskStyle::kOmit);
            platform_os::urlWithoutQuery(text);
            {
                // A reply sink fed the text in pieces of its first byte's size.
                platform_os::ReplyHead head;
                head.readLimit = 1024;
                std::string piece = text;
                // Between 1 and 64: a first byte of 65 gives 1 + 65 % 64 = 2. The unsigned cast
                // keeps bytes above 127 from yielding a negative remainder.
                const size_t step = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 64;
                // The std::min trims the last piece to what is left, and a return of 0 stops the
                // feed.
                for (size_t at = 0; at < piece.size(); at += step)
                    if (platform_os::ReplyHead::write(&piece[at], 1, std::min(step, piece.size() - at), &head) == 0) break;
                head.forLog();
            }
            platform_os::fileNamePart(text);
            break;
        }
    }
    return 0;
}

// yalo_log_reader: prints the text of a streaming engine log file.
//
//   yalo_log_reader [--key KEY] [FILE | -]
//   yalo_log_reader [--key KEY] --follow FILE
//
// The key is the engine's own: the "log_key" setting of
// $XDG_DATA_HOME/YALOLiveStreamStu/config.ini when it has 8 characters, else
// the built-in key; --key names another. Without FILE (or with "-") it reads
// standard input. Lines that were never enciphered are printed as they are.
// A line that does not decipher to text (a wrong key) is not printed: a
// warning names it and the exit status is 1. --follow prints the lines of a
// log that is being written as each whole line arrives (the file may appear
// later, and is read again from its start when the engine replaces it), until
// standard input ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "log_reader.h"

namespace {

constexpr const char* kName = "yalo_log_reader";

void usage(std::ostream& out) {
  out << "usage: " << kName << " [--key KEY] [FILE | -]\n"
      << "       " << kName << " [--key KEY] --follow FILE\n"
      << "Prints the text of a streaming engine log file (<log_path>/<room id>_<process id>_yrtc*.log),\n"
      << "or of standard input without FILE or with \"-\".\n"
      << "  --key KEY  the 8-character log key; default: the \"log_key\" setting of\n"
      << "             $XDG_DATA_HOME/YALOLiveStreamStu/config.ini, else the engine's built-in key\n"
      << "  --follow   print the lines of FILE as the engine writes them, until standard input ends\n"
      << "  --help     print this and end\n"
      << "Exit status: 0 when every line was read, 1 when a line did not decipher to text (is the key\n"
      << "right?) or the file cannot be read, 2 for wrong arguments. Unzip an uploaded archive first\n"
      << "(unzip -p FILE.zip > FILE.log).\n";
}

// The whole lines that arrive in `file`, deciphered as they come; the file
// may not exist yet, and a new file under its name (the engine's rotation) is
// read from its start once the old one has been read to its end. Returns when
// standard input ends, the caller's sign that it needs no more lines.
int follow(const std::string& file, const yms::LineCipher& cipher) {
  constexpr size_t kLongestLine = 16u << 20;
  int fd = -1;
  ino_t inode = 0;
  std::string pending;
  char buf[64 * 1024];
  for (;;) {
    struct stat st {};
    const bool there = ::stat(file.c_str(), &st) == 0;
    for (bool more = fd >= 0; more;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) pending.append(buf, static_cast<size_t>(n));
      more = n == static_cast<ssize_t>(sizeof buf);
    }
    if (const size_t end = pending.rfind('\n'); end != std::string::npos) {
      std::istringstream lines(pending.substr(0, end + 1));
      pending.erase(0, end + 1);
      const yms::LogReading reading = yms::readLog(lines, cipher, std::cout);
      std::cout.flush();
      if (!reading.unreadable.empty())
        std::cerr << kName << ": " << reading.unreadable.size() << " line(s) of " << file
                  << " did not decipher to text: is the key right?\n";
    } else if (pending.size() > kLongestLine) {
      std::cerr << kName << ": a line of " << file << " longer than " << kLongestLine << " bytes was skipped\n";
      pending.clear();
    }
    if (there && (fd < 0 || st.st_ino != inode)) {
      if (fd >= 0) ::close(fd);
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      inode = st.st_ino;
      pending.clear();
      if (fd >= 0) continue;
    }
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 100) > 0) {
      char c[256];
      if (::read(0, c, sizeof c) <= 0) break;
    }
  }
  if (fd >= 0) ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key, file;
  bool haveFile = false;
  bool following = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(std::cout);
      return 0;
    }
    if (a == "--follow") {
      following = true;
    } else if (a == "--key") {
      if (i + 1 >= argc) {
        std::cerr << kName << ": --key needs a value\n";
        usage(std::cerr);
        return 2;
      }
      key = argv[++i];
      if (key.size() != 8) {
        std::cerr << kName << ": the key has 8 characters, not " << key.size() << "\n";
        return 2;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << kName << ": unknown option " << a << "\n";
      usage(std::cerr);
      return 2;
    } else if (haveFile) {
      std::cerr << kName << ": one file at a time\n";
      usage(std::cerr);
      return 2;
    } else {
      file = a;
      haveFile = true;
    }
  }
  if (key.empty()) key = yms::logKeySetting();
  yms::LineCipher cipher;
  cipher.setKey(reinterpret_cast<const uint8_t*>(key.data()));
  if (following) {
    if (!haveFile || file == "-") {
      std::cerr << kName << ": --follow needs a FILE\n";
      usage(std::cerr);
      return 2;
    }
    return follow(file, cipher);
  }

  const bool fromStdin = !haveFile || file == "-";
  const std::string name = fromStdin ? std::string("standard input") : file;
  std::ifstream opened;
  if (!fromStdin) {
    opened.open(file, std::ios::binary);
    if (!opened) {
      std::cerr << kName << ": cannot open " << file << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    char magic[4] = {};
    opened.read(magic, 4);
    if (opened.gcount() == 4 && std::memcmp(magic, "PK\x03\x04", 4) == 0) {
      std::cerr << kName << ": " << file << " is a zip archive: unzip it first (unzip -p " << file << " > "
                << file << ".log)\n";
      return 1;
    }
    opened.clear();
    opened.seekg(0);
  }
  std::istream& in = fromStdin ? std::cin : opened;
  const yms::LogReading reading = yms::readLog(in, cipher, std::cout);
  std::cout.flush();
  for (int line : reading.unreadable)
    std::cerr << kName << ": line " << line << " of " << name << " does not decipher to text: is the key right?\n";
  if (!reading.unreadable.empty()) {
    std::cerr << kName << ": " << reading.unreadable.size() << " of " << reading.lines
              << " lines did not decipher to text with this key\n";
    return 1;
  }
  return 0;
}

// yalo_log_reader: prints the text of a streaming engine log file.
//
//   yalo_log_reader [--key KEY | --key-file FILE] [FILE | -]
//   yalo_log_reader [--key KEY | --key-file FILE] --follow FILE
//
// The key is the engine's own: the "log_key" setting of
// $XDG_DATA_HOME/YALOLiveStreamStu/config.ini when it has 8 characters, else
// the built-in key; --key, --key-file or YALO_LOG_KEY name another (a key on
// the command line shows in the process list: the file or the environment
// keep it out of it). Without FILE (or with "-") it reads standard input; a
// FIFO is read as it comes. Lines that were never enciphered are printed as
// they are, control characters escaped, one output line per log line. A line
// that does not decipher to text (a wrong key) is not printed: a warning
// names it and the exit status is 1; so for a line longer than the limit and
// for a read error, named with its cause. --follow prints the lines of a log
// that is being written as each whole line arrives (the file may appear
// later, and is read again from its start when the engine replaces it), until
// standard input ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "log_reader.h"

namespace {

constexpr const char* kName = "yalo_log_reader";

void usage(std::ostream& out) {
  out << "usage: " << kName << " [--key KEY] [FILE | -]\n"
      << "       " << kName << " [--key-file KEYFILE] [FILE | -]\n"
      << "       " << kName << " [--key KEY | --key-file KEYFILE] --follow FILE\n"
      << "Prints the text of a streaming engine log file (<log_path>/<room id>_<process id>_yrtc*.log),\n"
      << "or of standard input without FILE or with \"-\" (a pipe or a FIFO is read as it comes).\n"
      << "  --key KEY           the 8-character log key (it shows in the process list)\n"
      << "  --key-file KEYFILE  the file whose first line is the key\n"
      << "  YALO_LOG_KEY        the key from the environment when neither option is given;\n"
      << "                      default: the \"log_key\" setting of\n"
      << "                      $XDG_DATA_HOME/YALOLiveStreamStu/config.ini, else the engine's built-in key\n"
      << "  --follow            print the lines of FILE as the engine writes them, until standard input ends\n"
      << "  --help              print this and end\n"
      << "Control characters, C1 controls and bidirectional marks are printed as escapes (\\x1b, \\u202e);\n"
      << "a line longer than " << (yms::kMaxLogLineBytes >> 20) << " MiB is named and skipped.\n"
      << "Exit status: 0 when every line was read, 1 when a line did not decipher to text (is the key\n"
      << "right?), was too long, or the file cannot be read, 2 for wrong arguments. Unzip an uploaded\n"
      << "archive first (unzip -p FILE.zip > FILE.log).\n";
}

// The first line of a key file, its line end taken off; false when it cannot be read.
bool readKeyFile(const std::string& path, std::string* key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[256];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (n < 0) return false;
  key->assign(buf, static_cast<size_t>(n));
  const size_t end = key->find_first_of("\r\n");
  if (end != std::string::npos) key->erase(end);
  return true;
}

// read(2) over EINTR.
ssize_t readSome(int fd, char* buf, size_t size) {
  ssize_t n;
  do n = ::read(fd, buf, size);
  while (n < 0 && errno == EINTR);
  return n;
}

// The whole lines that arrive in `file`, printed as they come; the file may
// not exist yet, and a new file under its name (the engine's rotation) is
// read from its start once the old one has been read to its end. Returns when
// standard input ends, the caller's sign that it needs no more lines.
int follow(const std::string& file, const yms::LineCipher& cipher) {
  const auto tooLong = [&file](int line) {
    std::cout.flush();
    std::cerr << kName << ": line " << line << " of " << file << " is longer than " << yms::kMaxLogLineBytes
              << " bytes: skipped" << std::endl;
  };
  std::unique_ptr<yms::LogLineReader> reader;
  int fd = -1;
  ino_t inode = 0;
  size_t unreadable = 0;
  std::string piece(64 * 1024, '\0');
  for (;;) {
    struct stat st {};
    const bool there = ::stat(file.c_str(), &st) == 0;
    for (ssize_t n = fd >= 0 ? 1 : 0; n > 0;) {
      n = readSome(fd, &piece[0], piece.size());
      if (n > 0) reader->feed(piece.data(), static_cast<size_t>(n));
    }
    std::cout.flush();
    if (reader && reader->reading().unreadable.size() > unreadable) {
      unreadable = reader->reading().unreadable.size();
      std::cerr << kName << ": a line of " << file << " did not decipher to text: is the key right?\n";
    }
    if (there && (fd < 0 || st.st_ino != inode)) {
      // A line the old file left unended is not taken.
      if (fd >= 0) ::close(fd);
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      inode = st.st_ino;
      reader = std::make_unique<yms::LogLineReader>(cipher, std::cout, tooLong);
      unreadable = 0;
      if (fd >= 0) continue;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 100) > 0) {
      char c[256];
      if (readSome(STDIN_FILENO, c, sizeof c) <= 0) break;
    }
  }
  if (fd >= 0) {
    // What the engine wrote since the last look is still printed.
    for (ssize_t n; (n = readSome(fd, &piece[0], piece.size())) > 0;) reader->feed(piece.data(), static_cast<size_t>(n));
    std::cout.flush();
    ::close(fd);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key, keyFile, file;
  bool haveKey = false, haveFile = false, following = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(std::cout);
      return 0;
    }
    if (a == "--follow") {
      following = true;
    } else if (a == "--key" || a == "--key-file") {
      if (i + 1 >= argc) {
        std::cerr << kName << ": " << a << " needs a value\n";
        usage(std::cerr);
        return 2;
      }
      if (haveKey) {
        std::cerr << kName << ": one key at a time\n";
        usage(std::cerr);
        return 2;
      }
      haveKey = true;
      if (a == "--key") {
        key = argv[++i];
      } else {
        keyFile = argv[++i];
        if (!readKeyFile(keyFile, &key)) {
          std::cerr << kName << ": cannot read the key file " << keyFile << ": " << std::strerror(errno) << "\n";
          return 2;
        }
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
  if (!haveKey) {
    const char* fromEnv = std::getenv("YALO_LOG_KEY");
    if (fromEnv && *fromEnv) {
      key = fromEnv;
      haveKey = true;
    }
  }
  if (haveKey && key.size() != 8) {
    std::cerr << kName << ": the key has 8 characters, not " << key.size() << "\n";
    return 2;
  }
  if (!haveKey) key = yms::logKeySetting();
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
  int fd = STDIN_FILENO;
  if (!fromStdin) {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::cerr << kName << ": cannot open " << file << ": " << std::strerror(errno) << "\n";
      return 1;
    }
  }
  // A line too long is named at once: a stream without line ends may never end.
  yms::LogLineReader reader(cipher, std::cout, [&name](int line) {
    std::cout.flush();
    std::cerr << kName << ": line " << line << " of " << name << " is longer than " << yms::kMaxLogLineBytes
              << " bytes: skipped" << std::endl;
  });
  std::string piece(64 * 1024, '\0');
  // The first bytes tell an archive; they are read before anything is printed.
  size_t have = 0;
  ssize_t n = 1;
  while (have < 4 && (n = readSome(fd, &piece[have], piece.size() - have)) > 0) have += static_cast<size_t>(n);
  if (have >= 4 && std::memcmp(piece.data(), "PK\x03\x04", 4) == 0) {
    std::cerr << kName << ": " << name << " is a zip archive: unzip it first (unzip -p " << name << " > " << name
              << ".log)\n";
    return 1;
  }
  reader.feed(piece.data(), have);
  std::cout.flush();
  while (n > 0) {
    n = readSome(fd, &piece[0], piece.size());
    if (n > 0) reader.feed(piece.data(), static_cast<size_t>(n));
    std::cout.flush();  // a pipe's or a FIFO's lines as they come
  }
  const int readErrno = n < 0 ? errno : 0;
  reader.finish();
  std::cout.flush();
  const yms::LogReading& reading = reader.reading();
  for (int line : reading.unreadable)
    std::cerr << kName << ": line " << line << " of " << name << " does not decipher to text: is the key right?\n";
  if (!reading.unreadable.empty())
    std::cerr << kName << ": " << reading.unreadable.size() << " of " << reading.lines
              << " lines did not decipher to text with this key\n";
  if (readErrno) std::cerr << kName << ": cannot read " << name << ": " << std::strerror(readErrno) << "\n";
  return reading.unreadable.empty() && reading.tooLong.empty() && !readErrno ? 0 : 1;
}

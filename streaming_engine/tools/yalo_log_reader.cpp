// yalo_log_reader: prints the text of a streaming engine log file.
//
//   yalo_log_reader [--key KEY] [FILE | -]
//
// The key is the engine's own: the "log_key" setting of
// $XDG_DATA_HOME/YALOLiveStreamStu/config.ini when it has 8 characters, else
// the built-in key; --key names another. Without FILE (or with "-") it reads
// standard input. Lines that were never enciphered are printed as they are.
// A line that does not decipher to text (a wrong key) is not printed: a
// warning names it and the exit status is 1.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "log_reader.h"

namespace {

constexpr const char* kName = "yalo_log_reader";

void usage(std::ostream& out) {
  out << "usage: " << kName << " [--key KEY] [FILE | -]\n"
      << "Prints the text of a streaming engine log file (<log_path>/<room id>_<process id>_yrtc*.log),\n"
      << "or of standard input without FILE or with \"-\".\n"
      << "  --key KEY  the 8-character log key; default: the \"log_key\" setting of\n"
      << "             $XDG_DATA_HOME/YALOLiveStreamStu/config.ini, else the engine's built-in key\n"
      << "  --help     print this and end\n"
      << "Exit status: 0 when every line was read, 1 when a line did not decipher to text (is the key\n"
      << "right?) or the file cannot be read, 2 for wrong arguments. Unzip an uploaded archive first\n"
      << "(unzip -p FILE.zip > FILE.log).\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string key, file;
  bool haveFile = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(std::cout);
      return 0;
    }
    if (a == "--key") {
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

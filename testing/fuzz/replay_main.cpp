// Corpus replay for the fuzz harnesses in the sanitizer tree: the same
// LLVMFuzzerTestOneInput, fed once with every file named on the command line
// or found in a folder named there. It is the regression pass over the seed
// corpora; finding new inputs is the clang tree's job (make fuzz with a time).
//
//   <harness> [-flag=value ...] <file-or-folder>...
// Flags in libFuzzer's form are accepted and ignored, so one command line
// serves both builds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool runFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty input still hands the harness a valid (non-null) pointer, as
  // libFuzzer does.
  static const uint8_t kEmpty = 0;
  LLVMFuzzerTestOneInput(bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  size_t inputs = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.empty() && arg[0] == '-') continue;
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::recursive_directory_iterator(arg, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      if (ec) {
        std::fprintf(stderr, "replay: cannot list %s: %s\n", arg.c_str(), ec.message().c_str());
        ok = false;
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        ok = runFile(f) && ok;
        ++inputs;
      }
    } else if (fs::is_regular_file(arg, ec)) {
      ok = runFile(arg) && ok;
      ++inputs;
    } else {
      std::fprintf(stderr, "replay: no such file or folder: %s\n", arg.c_str());
      ok = false;
    }
  }
  std::printf("replay: %zu inputs run\n", inputs);
  return ok ? 0 : 1;
}

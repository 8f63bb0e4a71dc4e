// Prints "<FEATURE>: true" or "<FEATURE>: false" for FMA or AVX support of
// this processor; exits 2 for any other argument.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    bool present;
    if (std::strcmp(argv[1], "FMA") == 0)
        present = __builtin_cpu_supports("fma");
    else if (std::strcmp(argv[1], "AVX") == 0)
        present = __builtin_cpu_supports("avx");
    else
        return 2;
    std::printf("%s: %s\n", argv[1], present ? "true" : "false");
    return 0;
}

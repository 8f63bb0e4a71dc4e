// Built on the public header only, linked against the shared library.
#include <cstdio>

#include "IYaloAVEngine.h"

int main() {
    IYaloAVEngine* engine = GetIYaloAVEngine();
    if (!engine || engine != GetIYaloAVEngine()) return 1;
    char name[512] = {0}, id[512] = {0};
    if (engine->GetSpkDefaultNameAndId(name, id) != 0 || id[0] == 0) return 2;
    InitParams params;
    if (!engine->InitEx(params) || !engine->UnInit()) return 3;
    std::printf("speaker %s\n", id);
    return 0;
}

// Uses the network core library through its public header and shared library only.
#include "ynetworkcore.h"

int main() {
    if (ynetworkcore::UninitializeCount() != 0) return 1;
    ynetworkcore::Uninitialize();
    ynetworkcore::Uninitialize();
    return ynetworkcore::UninitializeCount() == 2 ? 0 : 1;
}

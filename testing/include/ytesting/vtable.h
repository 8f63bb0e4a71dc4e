// The virtual-table slot of a pointer to a virtual member function (Itanium
// C++ ABI, as g++ and clang use on Linux): such a pointer holds 1 + the byte
// offset of the slot. A virtual destructor takes two slots. Used by the tests
// that pin the operation order of interfaces other binaries call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ytesting {

// -1 when the pointer is not to a virtual function.
template <typename Member>
long vtableSlot(Member member) {
    static_assert(sizeof(Member) == 2 * sizeof(void*), "pointer to member function of a single-base class");
    std::uintptr_t words[2];
    std::memcpy(words, &member, sizeof(words));
    if ((words[0] & 1) == 0) return -1;
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

}  // namespace ytesting

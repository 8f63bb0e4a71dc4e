#include "elf_needed.h"

#include <elf.h>

#include <cstring>

namespace brisahost {

namespace {

template <typename T>
bool readAt(const uint8_t* image, size_t size, uint64_t offset, T& out) {
  if (offset > size || size - offset < sizeof(T)) return false;
  std::memcpy(&out, image + offset, sizeof(T));
  return true;
}

// The file offset of a virtual address, through the loadable segment that
// holds it in its file part.
bool fileOffset(const std::vector<Elf64_Phdr>& loads, uint64_t address, uint64_t& offset) {
  for (const Elf64_Phdr& p : loads) {
    if (address < p.p_vaddr || address - p.p_vaddr >= p.p_filesz) continue;
    offset = p.p_offset + (address - p.p_vaddr);
    return true;
  }
  return false;
}

}  // namespace

bool neededLibraries(const uint8_t* image, size_t size, std::vector<std::string>& needed) {
  needed.clear();
  Elf64_Ehdr eh;
  if (!image || !readAt(image, size, 0, eh)) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_phentsize != sizeof(Elf64_Phdr))
    return false;
  if (eh.e_phoff > size) return false;
  std::vector<Elf64_Phdr> loads;
  bool haveDynamic = false;
  Elf64_Phdr dynamic{};
  for (uint64_t i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (!readAt(image, size, eh.e_phoff + i * sizeof(Elf64_Phdr), ph)) return false;
    if (ph.p_type == PT_LOAD) loads.push_back(ph);
    if (ph.p_type == PT_DYNAMIC && !haveDynamic) {
      dynamic = ph;
      haveDynamic = true;
    }
  }
  if (!haveDynamic) return true;
  if (dynamic.p_offset > size || dynamic.p_filesz > size - dynamic.p_offset) return false;

  std::vector<uint64_t> names;
  uint64_t strtab = 0, strsz = 0;
  bool haveStrtab = false;
  for (uint64_t at = dynamic.p_offset; at + sizeof(Elf64_Dyn) <= dynamic.p_offset + dynamic.p_filesz;
       at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn d;
    if (!readAt(image, size, at, d)) return false;
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_NEEDED) names.push_back(d.d_un.d_val);
    if (d.d_tag == DT_STRTAB) {
      strtab = d.d_un.d_ptr;
      haveStrtab = true;
    }
    if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
  }
  if (names.empty()) return true;
  uint64_t table = 0;
  if (!haveStrtab || !fileOffset(loads, strtab, table) || table > size || strsz > size - table) return false;
  for (uint64_t name : names) {
    if (name >= strsz) {
      needed.clear();
      return false;
    }
    const char* start = reinterpret_cast<const char*>(image + table + name);
    const void* end = std::memchr(start, '\0', strsz - name);
    if (!end) {
      needed.clear();
      return false;
    }
    needed.emplace_back(start, static_cast<const char*>(end) - start);
  }
  return true;
}

}  // namespace brisahost

/*
 * Gives back the whole pages of read-only segments in the main executable and in chosen libraries.
 * The walk over the loaded objects only collects address ranges in a Search, and madvise runs over
 * that list afterwards.
 */
#include "base/process/read_only_pages.hpp"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/os_error.hpp"

namespace base::process {
namespace {

struct Range {
  std::uintptr_t begin;
  std::uintptr_t end;
};

struct Search {
  std::span<const std::string_view> libraries;
  std::uintptr_t page;
  std::vector<Range> ranges;
};

bool chosen(const dl_phdr_info& object, const Search& search) {
  // The kernel passes the address of the main executable's program headers in AT_PHDR, which
  // identifies it without a name.
  if (object.dlpi_phdr == reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR))) return true;
  const std::string_view path = object.dlpi_name != nullptr ? object.dlpi_name : "";
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept.
  const auto name = path.substr(path.rfind('/') + 1);
  return std::ranges::any_of(search.libraries, [&](std::string_view library) { return name.starts_with(library); });
}

// Code with relocations applied in place is the process's own copy, which the file cannot give back.
bool relocates_its_code(const dl_phdr_info& object) {
  for (const auto& header : std::span(object.dlpi_phdr, object.dlpi_phnum)) {
    if (header.p_type != PT_DYNAMIC) continue;
    for (auto* entry = reinterpret_cast<const ElfW(Dyn)*>(object.dlpi_addr + header.p_vaddr); entry->d_tag != DT_NULL;
         ++entry) {
      if (entry->d_tag == DT_TEXTREL) return true;
      if (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

int collect(dl_phdr_info* object, std::size_t, void* data) {
  auto& search = *static_cast<Search*>(data);
  // Returning 0 lets dl_iterate_phdr go on to the next object; another value would end the walk.
  if (!chosen(*object, search) || relocates_its_code(*object)) return 0;
  for (const auto& header : std::span(object->dlpi_phdr, object->dlpi_phnum)) {
    if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0) continue;
    // Only whole pages of the segment: a page it shares with a neighbour is left as it is.
    const std::uintptr_t begin = object->dlpi_addr + header.p_vaddr;
    // With 4096-byte pages, a segment from 0x1200 to 0x4800 gives the range 0x2000 to 0x4000. One
    // from 0x1200 to 0x1900 rounds to 0x2000 and 0x1000, holds no whole page and is dropped.
    const std::uintptr_t first = (begin + search.page - 1) & ~(search.page - 1);
    const std::uintptr_t end = (begin + header.p_memsz) & ~(search.page - 1);
    if (first < end) search.ranges.push_back({first, end});
  }
  return 0;
}

}  // namespace

std::expected<std::size_t, std::string> release_read_only_pages(std::span<const std::string_view> libraries) {
  Search search{.libraries = libraries, .page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)), .ranges = {}};
  ::dl_iterate_phdr(collect, &search);
  std::size_t released = 0;
  for (const auto& range : search.ranges) {
    // A failure ends the loop, but ranges already given back stay so and their size is not
    // reported.
    if (::madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, MADV_DONTNEED) != 0)
      return std::unexpected(last_os_error_text());
    released += range.end - range.begin;
  }
  return released;
}

}  // namespace base::process

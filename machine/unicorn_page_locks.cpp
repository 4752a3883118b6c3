// SPDX-License-Identifier: MIT
// Unicorn 2.0.0 and 2.0.1 build a tree of page locks, an allocation per
// page, on every guest write to a page that holds translated code, and
// free it again: a loader keeps its data beside its code, so that was half
// of a followed boot's time. Unicorn runs one CPU and takes no page locks;
// from 2.0.2 on it builds no tree either. For the two versions that do,
// these definitions stand in for the library's own: its calls to them go
// through its PLT, and the engine (or a test program) comes first in its
// lookup. Any other version gets its own functions.
#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstdint>

namespace {

bool builds_page_locks() {
  static const bool builds = [] {
    unsigned major = 0, minor = 0;
    unsigned version = uc_version(&major, &minor);
    return major == 2 && minor == 0 && ((version >> 8) & 0xFF) <= 1;
  }();
  return builds;
}

template <class F>
F library_own(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

// A null collection is one this file handed out: nothing to unlock.
extern "C" __attribute__((visibility("default"))) void* page_collection_lock_x86_64(void* uc, std::uint64_t start,
                                                                                    std::uint64_t end) {
  if (builds_page_locks()) return nullptr;
  static const auto own = library_own<void* (*)(void*, std::uint64_t, std::uint64_t)>("page_collection_lock_x86_64");
  return own != nullptr ? own(uc, start, end) : nullptr;
}

extern "C" __attribute__((visibility("default"))) void page_collection_unlock_x86_64(void* set) {
  if (set == nullptr) return;
  static const auto own = library_own<void (*)(void*)>("page_collection_unlock_x86_64");
  if (own != nullptr) own(set);
}

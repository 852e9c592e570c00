#include "memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace piserver {

// The size from which a block is mapped on its own: the allocator's own
// first value, kept from rising.
constexpr int kMapApartBytes = 128 << 10;

void MapLargeBlocksApart() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kMapApartBytes);
#endif
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace piserver

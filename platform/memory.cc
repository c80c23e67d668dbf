#include "platform/memory.h"

#include <cstdlib>

#ifdef PATCHER_FAULT_INJECTION
#include "platform/fault_injection.h"
#endif

namespace platform {

void* AllocateStorage(std::size_t bytes) {
#ifdef PATCHER_FAULT_INJECTION
  if (fault::ShouldFailAllocation()) throw CMemoryException(bytes);
#endif
  // malloc(0) may return null; an empty buffer is still a valid result.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw CMemoryException(bytes);
  return p;
}

void FreeStorage(void* p) noexcept { std::free(p); }

}  // namespace platform

#include "platform/memory.h"

#include <cstdlib>

namespace platform {

namespace {

Allocator& Heap() {
  static Allocator heap;
  return heap;
}

Allocator* g_allocator = nullptr;

Allocator& Current() { return g_allocator != nullptr ? *g_allocator : Heap(); }

}  // namespace

void* Allocator::Allocate(std::size_t bytes) { return std::malloc(bytes); }

UseAllocator::UseAllocator(Allocator& allocator) : previous_(g_allocator) {
  g_allocator = &allocator;
}

UseAllocator::~UseAllocator() { g_allocator = previous_; }

void* AllocateStorage(std::size_t bytes) {
  // malloc(0) may return null; an empty buffer is still a valid result.
  void* p = Current().Allocate(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw CMemoryException(bytes);
  return p;
}

void FreeStorage(void* p) noexcept { std::free(p); }

}  // namespace platform

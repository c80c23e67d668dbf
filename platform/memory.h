// Heap buffers whose allocation failure raises CMemoryException, so that
// every failed request reaches the run driver the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/exceptions.h"

namespace platform {

// Where AllocateStorage takes its memory: the C heap, unless a
// UseAllocator has put another in its place (as tests do to fail a chosen
// allocation). FreeStorage gives everything back to the C heap, so one in
// another's place hands on to the one before it.
class Allocator {
 public:
  virtual ~Allocator() = default;
  // `bytes` bytes (at least one), or null when they cannot be had.
  virtual void* Allocate(std::size_t bytes);
};

// Puts `allocator` in place from construction to destruction, then the
// one before.
class UseAllocator {
 public:
  explicit UseAllocator(Allocator& allocator);
  ~UseAllocator();
  UseAllocator(const UseAllocator&) = delete;
  UseAllocator& operator=(const UseAllocator&) = delete;

 private:
  Allocator* previous_;
};

// Raw storage for `bytes` bytes; raises CMemoryException when it cannot be
// had. Never returns null.
void* AllocateStorage(std::size_t bytes);
void FreeStorage(void* p) noexcept;

struct StorageDeleter {
  void operator()(void* p) const noexcept { FreeStorage(p); }
};

template <typename T>
using Array = std::unique_ptr<T[], StorageDeleter>;

// An uninitialised array of trivially constructible T.
template <typename T>
Array<T> Allocate(std::size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T> &&
                std::is_trivially_destructible_v<T>);
  if (count > SIZE_MAX / sizeof(T)) throw CMemoryException(UINT64_MAX);
  return Array<T>(static_cast<T*>(AllocateStorage(count * sizeof(T))));
}

}  // namespace platform

// Entry data passes between operations as an owned byte array; null means
// failure and the length travels separately.
using ByteBuffer = platform::Array<uint8_t>;

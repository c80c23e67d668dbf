// A file of the program's own for bytes it cannot keep in memory: made in
// the system's folder for temporary files, nameless or deleted as soon as
// it is made where the system allows it, and gone once closed or once the
// program ends, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class ScratchFile {
 public:
  // None when no such file can be made.
  static std::unique_ptr<ScratchFile> Create();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Both false on any failure, a short transfer included.
  [[nodiscard]] bool Write(uint64_t position, const uint8_t* data, size_t count);
  [[nodiscard]] bool Read(uint64_t position, uint8_t* out, size_t count) const;

 private:
  explicit ScratchFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;  // the system's descriptor or handle
};

}  // namespace platform

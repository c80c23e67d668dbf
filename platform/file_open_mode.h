// What CFile's open flags ask of an open, decided the same way on every
// platform; the per-platform files turn the answer into system calls.
#pragma once

#include <cstdint>

namespace platform {

enum class FileAccess : uint8_t { kRead, kWrite, kReadWrite };

// Who else may open the file while it is held. The compatibility mode,
// and sharing bits that name no mode, keep everyone out like kExclusive.
enum class FileSharing : uint8_t { kDenyNone, kDenyWrite, kDenyRead, kExclusive };

struct FileOpenMode {
  FileAccess access = FileAccess::kRead;
  FileSharing sharing = FileSharing::kExclusive;
  bool noFollow = false;  // a link as the last step is refused
  bool create = false;    // made new; the name must not exist
  bool writes() const { return access != FileAccess::kRead; }
};

// Why an open is refused before the system is asked.
enum class OpenRefusal : uint8_t {
  kNone,
  kAlreadyOpen,  // the CFile holds a file already
  kBadAccess,    // the access bits are 3, which names no access
};

struct [[nodiscard]] OpenDecision {
  OpenRefusal refusal = OpenRefusal::kNone;
  FileOpenMode mode;
};

// Checks an open of a CFile (`alreadyOpen` when it holds a file) with
// `openFlags` and decodes them. Bits other than the access, sharing,
// openNoFollow and createNew ones are ignored.
OpenDecision DecideOpen(bool alreadyOpen, uint32_t openFlags);

}  // namespace platform

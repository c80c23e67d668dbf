// What a record with a base check finds at its target before the run
// writes anything.
#pragma once

#include <cstdint>

enum class BaseState : uint8_t {
  kUnchecked,  // no base check: applied as it always was
  kBase,       // holds what the patch was made for: applied
  kInPlace,    // already holds the record's data: passed over ("Done")
  kOther,      // anything else: other bytes, another size, or no motion
               // region
  kDamaged,    // stored compressed and does not decode: no patch can be
               // applied there, --force or not
};

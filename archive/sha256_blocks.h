// The SHA-256 compression function over whole 64-byte blocks: a portable
// version, and one that uses the processor's SHA instructions where it has
// them (x86 SHA extensions), many times faster.
#pragma once

#include <cstddef>
#include <cstdint>

void Sha256BlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks);

// False, touching nothing, when the processor lacks the instructions.
bool Sha256BlocksAccelerated(uint32_t state[8], const uint8_t* data, size_t blocks);

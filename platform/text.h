// Conversions between the program's wide strings and byte strings.
//
// File names on POSIX are bytes with no encoding of their own, so the two
// conversions round-trip every byte string: valid UTF-8 decodes to its
// characters, and each byte that is not part of valid UTF-8 becomes the
// lone code unit U+DC80..U+DCFF (0x80..0xFF), which turns back into that
// same byte. Strict UTF-8 only: overlong forms, encoded surrogates and
// values past U+10FFFF are bytes of their own, so that no two byte strings
// share a wide form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// Length of the valid UTF-8 sequence at `at` (below s.size()) and its code
// point; 0 for a malformed, truncated, overlong or surrogate encoding or
// one past U+10FFFF. The one UTF-8 check that everything else uses.
size_t DecodeUtf8(std::string_view s, size_t at, uint32_t& cp);

// A decimal number, or hexadecimal after "0x"; false unless the whole
// text is one number below 2^32.
bool ParseUint32(std::string_view text, uint32_t& value);

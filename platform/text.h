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

#include <string>
#include <string_view>

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

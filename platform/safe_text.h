// Text from outside the program (file and folder names, a journal's
// recorded names, patch metadata) shown so that it cannot steer the
// console: control characters and the invisible or reordering marks are
// written as escapes instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Control characters (U+0000-U+001F but tab, U+007F-U+009F) and the marks
// that hide or reorder text (U+200E, U+200F, U+202A-U+202E, U+2066-U+2069,
// U+2028, U+2029).
bool IsUnsafeCodePoint(uint32_t cp);

// `text` with each unsafe code point as \xNN (up to U+00FF) or \u{NNNN}.
// A lone surrogate (on POSIX: a byte of a name that is not UTF-8) is
// escaped too: \xNN for the byte it stands for, \u{DNNN} otherwise.
std::wstring SafeText(std::wstring_view text);

// The same for UTF-8 text; a byte that is not part of valid UTF-8 is \xNN.
std::string SafeUtf8(std::string_view text);

/*
 * Converts between wide strings and bytes, and parses numbers. DecodeUtf8 decides what is valid
 * UTF-8; Utf8ToWide turns each byte it rejects into an escape unit, and WideToUtf8 turns that unit
 * back into the byte. Both directions must use the same escape range, or file names would not
 * survive the round trip.
 */
#include "platform/text.h"

#include <cstdint>

namespace {

constexpr uint32_t kEscapeBase = 0xDC00;  // a stray byte b stands as U+DC00 + b

bool IsEscapedByte(uint32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

// Puts the high bits in the lead byte and six bits in each following byte: U+20AC becomes E2 82
// AC.
void PutUtf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// The lead byte gives the number of continuation bytes and the smallest value that needs that
// length. `cp` may hold a partial value when the result is 0, so callers must check the length
// first.
size_t DecodeUtf8(std::string_view s, size_t at, uint32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(at);
  size_t extra;
  uint32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A three-byte lead with two bytes left has extra = 2 and fails here, before anything past the
  // end is read.
  if (s.size() - at <= extra) return 0;
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // C1 81 would decode to 0x41, below the two-byte minimum of 0x80, and is refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    // UTF-16 surrogate pairs where wchar_t is 16 bits.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const uint32_t low = static_cast<uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        PutUtf8(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), out);
        ++i;
        continue;
      }
    }
    // Tested after the pairs, so the low half of a real pair is not mistaken for an escaped byte.
    if (IsEscapedByte(c)) {
      out.push_back(static_cast<char>(c - kEscapeBase));
    } else {
      PutUtf8(c, out);
    }
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t c = 0;
    size_t len = DecodeUtf8(text, i, c);
    if (len == 0) {
      c = kEscapeBase + static_cast<uint8_t>(text[i]);
      len = 1;
    }
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      // The reverse of the sum in WideToUtf8: U+1F600 leaves 0xF600, which splits into D83D and
      // DE00.
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += len;
  }
  return out;
}

bool ParseUint32(std::string_view text, uint32_t& value) {
  unsigned base = 10;
  // A bare "0x" is too short for this and fails below as a decimal number with a bad digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    v = v * base + digit;
    // Checked after each digit, so the 64-bit `v` cannot wrap however long the text is. `value` is
    // left untouched on failure.
    if (v > UINT32_MAX) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

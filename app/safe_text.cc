/*
 * Makes text fit to print by replacing control characters, direction marks, line separators and
 * undecodable data with visible ASCII escapes. The wide and the UTF-8 functions share one test for
 * what to escape and one escape writer. The UTF-8 path first decodes strictly and falls back to
 * escaping single bytes wherever decoding fails.
 */
#include "app/safe_text.h"

#include <cstdio>

namespace {

// A byte that is not UTF-8 stands as U+DC00 + the byte in a wide name.
constexpr uint32_t kByteEscapeBase = 0xDC00;

template <typename String>
void PutEscape(uint32_t cp, String& out) {
  char text[16];
  if (cp <= 0xFF)
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(cp));
  else
    std::snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(cp));
  for (const char* c = text; *c != '\0'; ++c) out.push_back(static_cast<typename String::value_type>(*c));
}

}  // namespace

// Returns the bytes used, or 0 when no valid sequence starts at `at`, which must be below
// s.size(). After a 0, cp may hold a partial value. E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC
// and returns 3.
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
  // A sequence cut off by the end of the text fails here, before byte() could read past it.
  if (s.size() - at <= extra) return 0;
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 AF would give 0x2F, below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

bool IsUnsafeCodePoint(uint32_t cp) {
  // Tab is the one control character let through; a newline becomes \x0A.
  if (cp < 0x20) return cp != '\t';
  if (cp >= 0x7F && cp <= 0x9F) return true;
  return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

std::wstring SafeText(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<uint32_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
        static_cast<uint32_t>(text[i + 1]) >= 0xDC00 &&
        static_cast<uint32_t>(text[i + 1]) <= 0xDFFF) {
      // A UTF-16 pair: a code point past U+FFFF, none of them unsafe.
      out.push_back(text[i]);
      out.push_back(text[++i]);
    } else if (sizeof(wchar_t) == 4 && unit >= kByteEscapeBase + 0x80 &&
               unit <= kByteEscapeBase + 0xFF) {
      PutEscape(unit - kByteEscapeBase, out);
    } else if (IsUnsafeCodePoint(unit) || (unit >= 0xD800 && unit <= 0xDFFF)) {
      PutEscape(unit, out);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string SafeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t cp = 0;
    const size_t length = DecodeUtf8(text, at, cp);
    if (length == 0) {
      PutEscape(static_cast<uint8_t>(text[at]), out);
      // Skips one byte only, so that a valid character right after a bad byte is still decoded.
      ++at;
    } else if (IsUnsafeCodePoint(cp)) {
      PutEscape(cp, out);
      at += length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

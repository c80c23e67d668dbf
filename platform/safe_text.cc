/*
 * Copies text while replacing whatever could disturb a console with visible ASCII escapes. The
 * wide and the UTF-8 versions share one test for unsafe code points and one escape writer, and
 * differ in how they find code points and treat malformed input. The result is for display: a
 * backslash already in the text is not escaped, so the original cannot be recovered from it.
 */
#include "platform/safe_text.h"

#include <cstdio>

#include "platform/text.h"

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
  for (const char* c = text; *c != '\0'; ++c)
    out.push_back(static_cast<typename String::value_type>(*c));
}

}  // namespace

bool IsUnsafeCodePoint(uint32_t cp) {
  // A line feed is escaped too; tab is the one control character let through.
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
    // Must come before the surrogate test below, which would escape both halves of a valid pair.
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
    // Zero means no valid sequence starts here. One byte is escaped and decoding resumes at the
    // next, so the loop always moves on.
    if (length == 0) {
      PutEscape(static_cast<uint8_t>(text[at]), out);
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

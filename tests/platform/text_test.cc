// Byte strings and wide strings: every byte string survives the round trip,
// valid UTF-8 decodes to its characters, and each stray byte stands alone
// as U+DC80..U+DCFF.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

// One conversion checked both ways: `bytes` must decode to `characters`, and the wide string must
// encode back to the same `bytes`.
struct Case {
  const char* name;
  std::string bytes;
  std::u32string characters;  // what the wide string holds, as code points
};

// The code points of a wide string, whatever the width of wchar_t.
std::u32string CodePoints(const std::wstring& wide) {
  std::u32string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char32_t>(wide[i]);
    // Pairs are joined only where wchar_t has 16 bits. A low surrogate with no high one before it
    // is kept, so the code points that carry stray bytes reach the comparison.
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const auto low = static_cast<char32_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    out.push_back(c);
  }
  return out;
}

TEST(Text, ByteStringsRoundTripThroughWideStrings) {
  // The encoded surrogate ED B3 A9 would decode to U+DCE9, the very code point that a stray E9
  // becomes. Taking it as three stray bytes keeps the two strings apart, which the round trip
  // needs.
  const Case cases[] = {
      {"ASCII", "LINKDATA0.BIN", U"LINKDATA0.BIN"},
      {"two-byte character", "caf\xc3\xa9", U"caf\u00e9"},
      {"three-byte character", "\xe2\x82\xac", U"\u20ac"},
      {"four-byte character", "\xf0\x9f\x98\x80", U"\U0001F600"},
      {"Latin-1 byte", "caf\xe9", U"caf\xdce9"},
      {"replacement character stays itself", "P\xef\xbf\xbd", U"P\ufffd"},
      {"lone continuation byte", "\x80", U"\xdc80"},
      {"every stray byte value at once", "\xc0\xc1\xf5\xff", U"\xdcc0\xdcc1\xdcf5\xdcff"},
      {"cut-off sequence", "a\xe2\x82", U"a\xdce2\xdc82"},
      {"cut-off sequence before ASCII", "\xe2\x82z", U"\xdce2\xdc82z"},
      {"overlong slash", "\xc0\xaf", U"\xdcc0\xdcaf"},
      {"overlong three-byte form", "\xe0\x80\xaf", U"\xdce0\xdc80\xdcaf"},
      {"encoded surrogate", "\xed\xb3\xa9", U"\xdced\xdcb3\xdca9"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", U"\xdcf4\xdc90\xdc80\xdc80"},
      {"largest code point", "\xf4\x8f\xbf\xbf", U"\U0010FFFF"},
      {"NUL inside", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring wide = Utf8ToWide(c.bytes);
    EXPECT_EQ(CodePoints(wide), c.characters);
    EXPECT_EQ(WideToUtf8(wide), c.bytes);
  }
}

// Covers all 65,536 pairs, so each lead byte meets each possible second byte, valid or not.
TEST(Text, EveryTwoByteStringRoundTrips) {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(WideToUtf8(Utf8ToWide(bytes)), bytes) << a << " " << b;
    }
  }
}

TEST(Text, WideStringsOfCharactersEncodeAsUtf8) {
  EXPECT_EQ(WideToUtf8(L"caf\u00e9 \u20ac"), "caf\xc3\xa9 \xe2\x82\xac");
  // The literal is one or two wchar_t long depending on the platform; the comparison holds for
  // both.
  EXPECT_EQ(Utf8ToWide(WideToUtf8(L"\U0001F600")), L"\U0001F600");
}

}  // namespace

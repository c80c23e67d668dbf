// The tools' JSON writer: escaping, nesting and refusing malformed documents.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "tools/common/json_writer.h"

namespace {

TEST(JsonQuotedTest, EscapesWhatJsonRequiresAndReplacesBadUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The control-character row passes a length of 3, because a std::string built from a plain
  // literal would end at its leading NUL. Expected texts with escapes are raw literals, so their
  // backslashes are real characters; rows that expect the bytes themselves use ordinary literals.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "LINKDATA0.BIN", R"("LINKDATA0.BIN")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL and slash stay", "\x7f/", "\"\x7f/\""},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"Latin-1 byte", "x\xe9.bin", R"("x\ufffd.bin")"},
      {"lone continuation", "\x80", R"("\ufffd")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong three bytes", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"F5 lead", "\xf5\x80", R"("\ufffd\ufffd")"},
      {"cut short at the end", "ok\xe2\x82", R"("ok\ufffd\ufffd")"},
      {"cut short before ASCII", "\xe2\x82z", R"("\ufffd\ufffdz")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonQuoted(c.text), c.expected);
  }
}

TEST(JsonWriterTest, WritesDocuments) {
  struct Case {
    const char* name;
    // Holds the calls up to but not including Finish, which the loop makes for every row.
    std::function<void(JsonWriter&)> build;
    const char* expected;
  };
  const Case cases[] = {
      {"empty object", [](JsonWriter& j) { j.BeginObject().EndObject(); }, "{}\n"},
      {"empty array", [](JsonWriter& j) { j.BeginArray().EndArray(); }, "[]\n"},
      {"scalar", [](JsonWriter& j) { j.Number(7); }, "7\n"},
      {"members",
       [](JsonWriter& j) {
         // The chain is cut in two statements on purpose of length, so the second must carry on
         // inside the object the first left open.
         j.BeginObject().Key("a").Number(0).Key("b").Bool(true).Key("c").Bool(false);
         j.Key("d").Null().Key("e").String("x").EndObject();
       },
       R"({"a":0,"b":true,"c":false,"d":null,"e":"x"})"
       "\n"},
      {"largest number",
       [](JsonWriter& j) { j.BeginArray().Number(UINT64_MAX).Number(0).EndArray(); },
       "[18446744073709551615,0]\n"},
      {"nesting",
       [](JsonWriter& j) {
         // The array is the value of "list", so closing it has to bring the writer back to the
         // object, where "after" is a legal key again. The empty object and array check that a
         // comma depends on position, not on content.
         j.BeginObject().Key("list").BeginArray();
         j.BeginObject().Key("i").Number(1).EndObject();
         j.BeginObject().EndObject();
         j.BeginArray().EndArray();
         j.EndArray().Key("after").Number(2).EndObject();
       },
       R"({"list":[{"i":1},{},[]],"after":2})"
       "\n"},
      {"keys are escaped", [](JsonWriter& j) { j.BeginObject().Key("a\"b").Number(1).EndObject(); },
       R"({"a\"b":1})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    JsonWriter json(out);
    c.build(json);
    // The stream is compared after Finish, since the expected text is the completed document with
    // its final newline.
    json.Finish();
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST(JsonWriterTest, RefusesMalformedDocuments) {
  struct Case {
    const char* name;
    std::function<void(JsonWriter&)> build;
  };
  // The first three rows consist of legal calls, so the document is malformed just by ending there
  // and Finish has to object. The others make a call that does not fit the current state.
  const Case cases[] = {
      {"nothing written", [](JsonWriter&) {}},
      {"object left open", [](JsonWriter& j) { j.BeginObject(); }},
      {"array left open", [](JsonWriter& j) { j.BeginArray().Number(1); }},
      {"value without key", [](JsonWriter& j) { j.BeginObject().Number(1); }},
      {"key in an array", [](JsonWriter& j) { j.BeginArray().Key("a"); }},
      {"key at the top", [](JsonWriter& j) { j.Key("a"); }},
      {"two keys", [](JsonWriter& j) { j.BeginObject().Key("a").Key("b"); }},
      {"key without value", [](JsonWriter& j) { j.BeginObject().Key("a").EndObject(); }},
      {"wrong end", [](JsonWriter& j) { j.BeginObject().EndArray(); }},
      {"end of nothing", [](JsonWriter& j) { j.EndObject(); }},
      {"second document", [](JsonWriter& j) { j.BeginArray().EndArray().Number(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    JsonWriter json(out);
    // Building and finishing share one block, so the test accepts the std::logic_error from
    // either. An exception of an unrelated type fails it.
    EXPECT_THROW(
        {
          c.build(json);
          json.Finish();
        },
        std::logic_error);
  }
}

}  // namespace

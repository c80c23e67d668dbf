// One JSON document written to a stream as it is built, for the tools'
// --json output: objects, arrays, strings, unsigned numbers, booleans and
// null. Output is compact (no white space) and ends with one newline.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the next member of the open object.
  JsonWriter& Key(std::string_view name);
  // UTF-8 text; see JsonQuoted for what is escaped.
  JsonWriter& String(std::string_view text);
  // Written exactly, in decimal, up to 2^64 - 1 (readers that keep numbers
  // as doubles are exact only up to 2^53).
  JsonWriter& Number(uint64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // Ends the document with a newline. Raises std::logic_error when no value
  // or more than one was written, or a container is still open.
  void Finish();

 private:
  enum class Frame { kObject, kArray };
  // Writes the separator a value needs here; raises std::logic_error where
  // no value may stand (an object member without a key, after the document).
  void BeforeValue();

  std::ostream& out_;
  std::vector<Frame> open_;
  bool first_ = true;     // nothing written yet in the innermost container
  bool haveKey_ = false;  // a key waits for its value
  bool documentDone_ = false;
};

// `text` as a JSON string, quotes included. Quote, backslash and control
// characters are escaped (\n, \t... or \u00XX); valid UTF-8 is kept as it
// is; every byte that is not part of a valid UTF-8 sequence (overlong
// forms, surrogates and values above U+10FFFF included) becomes \ufffd,
// the replacement character, so that any JSON reader accepts the document.
std::string JsonQuoted(std::string_view text);

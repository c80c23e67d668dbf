// Just enough of a JSON reader to see that a tool's --json writes one
// well-formed document, and to look into it: strict syntax, unsigned
// integers only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  uint64_t number = 0;
  std::string text;
  std::vector<Json> items;
  // An object's members in order: names[i] is the key of values[i]. Two
  // vectors, since a pair cannot hold the type it is a member of.
  std::vector<std::string> names;
  std::vector<Json> values;

  // The member `key`; raises std::out_of_range, which fails the test
  // that asked, when there is none.
  const Json& operator[](const std::string& key) const;
  std::vector<std::string> Keys() const { return names; }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}
  // nullopt unless `text` is exactly one value, then a newline.
  std::optional<Json> Document();

 private:
  bool Take(char c);
  bool Word(const char* word);
  bool String(std::string& out);
  bool Value(Json& v);

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace testing_support

#include "testing/json_reader.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace testing_support {

const Json& Json::operator[](const std::string& key) const {
  // Searches in document order, so the first of two equal keys wins.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return values[i];
  throw std::out_of_range("no member \"" + key + "\"");
}

std::optional<Json> JsonReader::Document() {
  Json value;
  // Exactly one character may remain after the value: "7\n" passes, "7" and "7\n\n" do not.
  if (!Value(value) || at_ + 1 != text_.size() || text_[at_] != '\n') return std::nullopt;
  return value;
}

bool JsonReader::Take(char c) {
  return at_ < text_.size() && text_[at_] == c ? (++at_, true) : false;
}

bool JsonReader::Word(const char* word) {
  if (text_.compare(at_, std::strlen(word), word) != 0) return false;
  at_ += std::strlen(word);
  return true;
}

bool JsonReader::String(std::string& out) {
  if (!Take('"')) return false;
  while (at_ < text_.size() && text_[at_] != '"') {
    const unsigned char c = static_cast<unsigned char>(text_[at_++]);
    if (c < 0x20) return false;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (at_ >= text_.size()) return false;
    const char e = text_[at_++];
    if (e == 'u') {
      if (at_ + 4 > text_.size()) return false;
      const unsigned long code = std::stoul(text_.substr(at_, 4), nullptr, 16);
      at_ += 4;
      out += code == 0xFFFD ? "\xEF\xBF\xBD" : std::string(1, static_cast<char>(code));
    } else if (const char* from = std::strchr("\"\\/bfnrt", e); from != nullptr && e != 0) {
      // The two strings run in parallel: 'n' is at index 5 of the first, where the second has a
      // newline. strchr also finds the terminating zero, hence the test of e.
      out += "\"\\/\b\f\n\r\t"[from - "\"\\/bfnrt"];
    } else {
      return false;
    }
  }
  return Take('"');
}

bool JsonReader::Value(Json& v) {
  if (Word("null")) return true;
  if (Word("true") || Word("false")) {
    v.kind = Json::kBool;
    v.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
    return true;
  }
  if (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
    v.kind = Json::kNumber;
    if (text_[at_] == '0' && at_ + 1 < text_.size() &&
        std::isdigit(static_cast<unsigned char>(text_[at_ + 1])))
      return false;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
      v.number = v.number * 10 + static_cast<uint64_t>(text_[at_++] - '0');
    return true;
  }
  if (at_ < text_.size() && text_[at_] == '"') {
    v.kind = Json::kString;
    return String(v.text);
  }
  if (Take('[')) {
    v.kind = Json::kArray;
    if (Take(']')) return true;
    do {
      v.items.emplace_back();
      if (!Value(v.items.back())) return false;
    } while (Take(','));
    return Take(']');
  }
  if (Take('{')) {
    v.kind = Json::kObject;
    if (Take('}')) return true;
    do {
      std::string key;
      if (!String(key) || !Take(':')) return false;
      v.names.push_back(key);
      v.values.emplace_back();
      if (!Value(v.values.back())) return false;
    } while (Take(','));
    return Take('}');
  }
  return false;
}

}  // namespace testing_support

/*
 * Streams JSON straight to the output, while a stack of open containers and three flags decide
 * what may come next. Values and opening brackets pass through BeforeValue, which uses up a
 * waiting key or writes an array's comma; Key writes the commas of objects. A call out of order
 * throws std::logic_error, but the text written before it stays in the stream. The document counts
 * as done once a value ends with no container open, and Finish then accepts it.
 */
#include "tools/common/json_writer.h"

#include <stdexcept>

#include "platform/text.h"

std::string JsonQuoted(std::string_view text) {
  std::string quoted = "\"";
  quoted.reserve(text.size() + 2);
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        quoted += "\\\"";
        ++i;
        continue;
      case '\\':
        quoted += "\\\\";
        ++i;
        continue;
      case '\b':
        quoted += "\\b";
        ++i;
        continue;
      case '\f':
        quoted += "\\f";
        ++i;
        continue;
      case '\n':
        quoted += "\\n";
        ++i;
        continue;
      case '\r':
        quoted += "\\r";
        ++i;
        continue;
      case '\t':
        quoted += "\\t";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += kHex[c >> 4];
      quoted += kHex[c & 0xF];
      ++i;
      continue;
    }
    uint32_t cp;
    const size_t length = DecodeUtf8(text, i, cp);
    if (length == 0) {
      quoted += "\\ufffd";
      ++i;
    } else {
      quoted.append(text.data() + i, length);
      i += length;
    }
  }
  quoted += '"';
  return quoted;
}

void JsonWriter::BeforeValue() {
  if (documentDone_) throw std::logic_error("JSON: a second value after the document");
  // Key has already written the comma and cleared first_, so a member's value only uses up the
  // key.
  if (!open_.empty() && open_.back() == Frame::kObject) {
    if (!haveKey_) throw std::logic_error("JSON: an object member without a key");
    haveKey_ = false;
    return;
  }
  // For [1,2] the first value finds first_ set and writes no comma, the second finds it cleared
  // and does.
  if (!open_.empty() && !first_) out_ << ',';
  first_ = false;
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_ << '{';
  open_.push_back(Frame::kObject);
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ << '[';
  open_.push_back(Frame::kArray);
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  // A key still waiting is refused too, as closing here would leave {"a":} behind.
  if (open_.empty() || open_.back() != Frame::kObject || haveKey_)
    throw std::logic_error("JSON: no object to end here");
  out_ << '}';
  open_.pop_back();
  // The closed container was itself an element of its parent, so the parent is no longer empty;
  // that is why one flag serves every depth.
  first_ = false;
  documentDone_ = open_.empty();
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  if (open_.empty() || open_.back() != Frame::kArray)
    throw std::logic_error("JSON: no array to end here");
  out_ << ']';
  open_.pop_back();
  first_ = false;
  documentDone_ = open_.empty();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  if (open_.empty() || open_.back() != Frame::kObject || haveKey_)
    throw std::logic_error("JSON: a key outside an object or after another key");
  if (!first_) out_ << ',';
  first_ = false;
  out_ << JsonQuoted(name) << ':';
  haveKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  out_ << JsonQuoted(text);
  documentDone_ = open_.empty();
  return *this;
}

JsonWriter& JsonWriter::Number(uint64_t value) {
  BeforeValue();
  out_ << std::to_string(value);
  documentDone_ = open_.empty();
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ << (value ? "true" : "false");
  documentDone_ = open_.empty();
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ << "null";
  documentDone_ = open_.empty();
  return *this;
}

void JsonWriter::Finish() {
  if (!documentDone_ || !open_.empty())
    throw std::logic_error("JSON: the document is not complete");
  out_ << '\n';
}

// Command-line parsing for the tools: positional words and named options,
// "--name VALUE" or "--name=VALUE"; "--" ends the options.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct OptionSpec {
  std::string name;  // with the leading dashes, e.g. "--part"
  bool takesValue = false;
};

struct ParsedArguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // flags map to ""

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::optional<std::string> Value(const std::string& name) const;
};

// Raises UsageError for an unknown option, a missing value, a value given
// to a flag or an option given twice.
ParsedArguments ParseArguments(const std::vector<std::string>& args,
                               const std::vector<OptionSpec>& options);

// Raises UsageError unless exactly `count` positional words were given;
// `what` names them for the message, e.g. "PATCH GAMEDIR".
void ExpectPositional(const ParsedArguments& parsed, size_t count, const std::string& what);

// An unsigned 32-bit number (decimal, or hexadecimal after 0x) or a
// UsageError naming `what`.
uint32_t NumberArgument(const std::string& text, const std::string& what);

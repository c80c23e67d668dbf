/*
 * Splits a tool's arguments into positional words and a map of option values in one left-to-right
 * pass, checking each option against the caller's specs. The word count is checked afterwards on
 * the parsed result, and numbers are converted from text separately; misuse raises UsageError.
 */
#include "tools/common/arguments.h"

#include "platform/text.h"
#include "tools/common/tool_error.h"

std::optional<std::string> ParsedArguments::Value(const std::string& name) const {
  const auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

ParsedArguments ParseArguments(const std::vector<std::string>& args,
                               const std::vector<OptionSpec>& options) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The empty string and a lone "-" are positional, but "-5" is looked up as an option unless
    // "--" came before it.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t eq = arg.find('=');
    // Without "=", eq is npos and the whole word is the name. Only the first "=" splits: "--a=b=c"
    // gives "--a" and "b=c".
    const std::string name = arg.substr(0, eq);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& o : options)
      if (o.name == name) spec = &o;
    if (spec == nullptr) throw UsageError("unknown option " + name);
    if (parsed.Has(name)) throw UsageError(name + " is given twice");
    std::string value;
    if (eq != std::string::npos) {
      if (!spec->takesValue) throw UsageError(name + " takes no value");
      value = arg.substr(eq + 1);
    } else if (spec->takesValue) {
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      // The next word is taken whatever it looks like, so even "--" can be a value.
      value = args[++i];
    }
    parsed.values[name] = value;
  }
  return parsed;
}

void ExpectPositional(const ParsedArguments& parsed, size_t count, const std::string& what) {
  if (parsed.positional.size() < count) throw UsageError("missing arguments: expected " + what);
  if (parsed.positional.size() > count)
    throw UsageError("unexpected argument \"" + parsed.positional[count] + "\" after " + what);
}

uint32_t NumberArgument(const std::string& text, const std::string& what) {
  uint32_t value = 0;
  if (!ParseUint32(text, value)) throw UsageError(what + " \"" + text + "\" is not a number");
  return value;
}

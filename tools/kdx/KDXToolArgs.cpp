/*
 * Turns a subcommand's words into options, flags and positional arguments, and checks decimal
 * numbers; both report bad input by throwing UsageError.
 */
#include <algorithm>
#include <stdexcept>

#include "KDXTool.h"
#include "platform/os/CommandTexts.h"

namespace kdx::tool {

std::string ParsedArgs::Value(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

std::vector<std::string> ParsedArgs::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [option, value] : allValues)
    if (option == name) out.push_back(value);
  return out;
}

// Valued options are matched before flags, and the word after one is taken as its value even if it
// begins with '-'. A repeated option keeps its last value in values and every value, in order, in
// allValues. A lone "-" is positional.
ParsedArgs ParseArgs(const Args& args, std::initializer_list<std::string_view> valued,
                     std::initializer_list<std::string_view> flags) {
  ParsedArgs parsed;
  for (std::size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
      if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
      parsed.values[a] = args[++i];
      parsed.allValues.emplace_back(a, args[i]);
    } else if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
      parsed.flags.insert(a);
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError{kavel::os::CommandMessage(kavel::os::CommandText::UnknownOption, {a})};
    } else {
      parsed.positional.push_back(a);
    }
  }
  return parsed;
}

// Rejects text that stoll cannot read or reads only in part: "12x" stops at used = 2, not 3. A
// number outside long long makes stoll throw, and used = 0 then forces the same error.
std::int64_t ParseNumber(const std::string& text, const char* what, std::int64_t min, std::int64_t max) {
  std::size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || v < min || v > max)
    throw UsageError{std::string(what) + " must be a number from " + std::to_string(min) + " to " +
                     std::to_string(max)};
  return v;
}

}  // namespace kdx::tool

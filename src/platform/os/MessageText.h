#pragma once
// A module's error texts, each written once in a list and raised by name.
// "%1", "%2" ... in a text stand for the arguments in order.
//
//   #define KAVEL_FOO_TEXTS(T) T(NoPage, "No page is open") T(CannotOpen, "Cannot open %1")
//   KAVEL_TEXT_LIST(FooText, FooMessage, KAVEL_FOO_TEXTS)
//
// declares `enum class FooText { NoPage, CannotOpen }` and
// `std::string FooMessage(FooText, {args...})`.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kavel::os {

// The text with its placeholders replaced; an argument is put in as it is,
// and a placeholder without an argument stays, so a wrong count shows in
// the message.
inline std::string FillText(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const auto n = static_cast<std::size_t>(text[i + 1] - '1');
      if (n < args.size()) {
        out.append(args.begin()[n]);
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace kavel::os

#define KAVEL_TEXT_LIST_ID(name, text) name,
#define KAVEL_TEXT_LIST_STRING(name, text) std::string_view(text),
#define KAVEL_TEXT_LIST(Enum, Message, LIST)                                               \
  enum class Enum { LIST(KAVEL_TEXT_LIST_ID) };                                            \
  inline std::string Message(Enum id, std::initializer_list<std::string_view> args = {}) { \
    static constexpr std::string_view kTexts[] = {LIST(KAVEL_TEXT_LIST_STRING)};           \
    return ::kavel::os::FillText(kTexts[static_cast<std::size_t>(id)], args);              \
  }

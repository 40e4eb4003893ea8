/*
 * Builds, at compile time, the text table and the native-error table from the X-macro lists in the
 * error-list header. Each native entry takes its text by id from the text table. A static
 * assertion rejects any list whose codes are not strictly ascending, because lookups by code
 * binary-search the table. An absent code yields no text or an empty name. Result codes map to a
 * separate fixed table indexed by their negated value.
 */
#include "db/core/KDXConst.h"

#include <algorithm>
#include <array>

namespace kdx {
namespace {

constexpr std::string_view kTexts[] = {
#define KDX_TEXT_STRING(id, text) text,
    KDX_ERROR_TEXTS(KDX_TEXT_STRING)
#undef KDX_TEXT_STRING
};

constexpr KDXNativeErrorEntry kNativeErrors[] = {
#define KDX_CODE_ENTRY(name, code, text) {code, #name, kTexts[static_cast<std::size_t>(KDXText::text)]},
    KDX_NATIVE_ERRORS(KDX_CODE_ENTRY)
#undef KDX_CODE_ENTRY
};

// Lookups are binary searches: the list must stay in ascending code order.
constexpr bool Ascending() {
  for (std::size_t i = 1; i < std::size(kNativeErrors); ++i)
    if (kNativeErrors[i - 1].code >= kNativeErrors[i].code) return false;
  return true;
}
// Strictly ascending order also rules out duplicates, so each code resolves to exactly one entry.
static_assert(Ascending(), "KDX_NATIVE_ERRORS must list codes in ascending order, each once");

const KDXNativeErrorEntry* Find(std::int32_t code) {
  auto it = std::lower_bound(std::begin(kNativeErrors), std::end(kNativeErrors), code,
                             [](const KDXNativeErrorEntry& e, std::int32_t c) { return e.code < c; });
  // lower_bound lands on the first entry not below code; if that entry has a different code, or
  // there is none, the code is unknown.
  return it == std::end(kNativeErrors) || it->code != code ? nullptr : it;
}

constexpr std::array<std::string_view, 13> kResultTexts = {
    "Error adding record",
    "Error updating record",
    "Error deleting record",
    "Error updating record - record was modified by another process",
    "Error deleting record - record was modified by another process",
    "Error updating record - record was deleted by another process",
    "Error deleting record - record was deleted by another process",
    "",  // -8: the caller's message
    "Cannot update record in temporary mode",
    "Cannot delete record in temporary mode",
    "Cannot cancel operation in temporary mode",
    "Record is locked",
    kTexts[static_cast<std::size_t>(KDXText::TableLocked)],  // the same words as the native lock errors
};

}  // namespace

std::span<const KDXNativeErrorEntry> KDXNativeErrors() { return kNativeErrors; }

std::optional<std::string_view> KDXNativeErrorText(std::int32_t code) {
  const auto* e = Find(code);
  if (e == nullptr) return std::nullopt;
  return e->text;
}

std::string_view KDXNativeErrorName(std::int32_t code) {
  const auto* e = Find(code);
  return e == nullptr ? std::string_view() : e->name;
}

std::string_view KDXTextOf(KDXText id) { return kTexts[static_cast<std::size_t>(id)]; }

std::string_view KDXResultCodeText(std::int32_t code) {
  if (code < -13 || code > -1) return {};
  // Maps -1 to index 0 and -13 to index 12.
  return kResultTexts[static_cast<std::size_t>(-code - 1)];
}

}  // namespace kdx

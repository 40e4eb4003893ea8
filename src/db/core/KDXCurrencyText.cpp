/*
 * Gives a currency double's exact decimal text: it scales to ten-thousandths, rounds to an
 * integer, and accepts it only if that integer divided back gives the same double.
 */
#include "db/core/KDXCurrencyText.h"

#include <cmath>
#include <cstdint>

namespace kdx {

std::optional<std::string> CurrencyDecimalText(double value) {
  constexpr long double kExactLimit = 9007199254740992.0L;  // 2^53
  if (!std::isfinite(value)) return std::nullopt;
  const long double scaled = std::nearbyint(static_cast<long double>(value) * 10000.0L);
  if (std::fabs(scaled) >= kExactLimit) return std::nullopt;
  const auto n = static_cast<std::int64_t>(scaled);
  // Rejects extra places: 0.00005 scales to 0.5 and rounds to 0, and 0 / 10000 is not 0.00005.
  if (static_cast<double>(n) / 10000.0 != value) return std::nullopt;
  const std::uint64_t magnitude = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
  std::string out = (n < 0 ? "-" : "") + std::to_string(magnitude / 10000);
  // Adding 10000 keeps leading zeros: 5 becomes "10005", then "0005".
  std::string fraction = std::to_string(magnitude % 10000 + 10000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

}  // namespace kdx

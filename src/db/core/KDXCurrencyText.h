#pragma once
// A CURRENCY value as the decimal it stands for. The engine keeps currency
// in a double rounded to four decimal places; the doubles up to 2^53 / 10^4
// tell every such decimal apart, so within that range the text is exact.
#include <optional>
#include <string>

namespace kdx {

// "12.5", "-0.0001", "0": at most four places, no trailing zeros; nothing
// for a NaN, an infinity, a value beyond the exact range, or a double
// holding more places than four (written by other code).
std::optional<std::string> CurrencyDecimalText(double value);

}  // namespace kdx

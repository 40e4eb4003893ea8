#pragma once
// The three figures of a one-year loan repaid in 12 equal monthly
// installments (annuity formula), each computed from the rounded value of
// the one before, as the ledger window shows them.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kavel::ledger {

// Floating-point invalid operation, division by zero and overflow are
// errors in this program; underflow and precision loss are not.
class FloatingPointError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kInvalidOperation = "Invalid floating point operation";
inline constexpr const char* kDivisionByZero = "Floating point division by zero";
inline constexpr const char* kOverflow = "Floating point overflow";

struct InstallmentFigures {
  double installment = 0;
  double total = 0;
  double interest = 0;
};

inline constexpr int kPaymentCount = 12;

// `rate` is the percentage per monthly period (5 means 5 % a month).
InstallmentFigures CalculateInstallment(std::int64_t capital, double rate);

// Round to the nearest whole number, halves to the even neighbour, through
// a 64-bit integer as the FPU's store does; out of range is invalid.
double RoundHalfEven(long double value);

}  // namespace kavel::ledger

#include "ledger/Installment.h"

#include <cmath>
#include <limits>

namespace kavel::ledger {
namespace {

// Results are checked explicitly after each step rather than by trapping,
// so the outcome does not depend on the floating-point environment.
void CheckResult(long double v) {
  if (std::isnan(v)) throw FloatingPointError(kInvalidOperation);
  if (std::isinf(v)) throw FloatingPointError(kOverflow);
}

double ToDouble(long double v) {
  CheckResult(v);
  if (std::fabs(v) > static_cast<long double>(std::numeric_limits<double>::max())) throw FloatingPointError(kOverflow);
  return static_cast<double>(v);
}

long double Divide(long double n, long double d) {
  if (std::isnan(n) || std::isnan(d)) throw FloatingPointError(kInvalidOperation);
  if (d == 0) throw FloatingPointError(n == 0 ? kInvalidOperation : kDivisionByZero);
  long double q = n / d;
  CheckResult(q);
  return q;
}

// base^exponent for a whole exponent, by squaring in extended precision;
// a negative exponent takes the reciprocal, so a zero base divides by zero.
long double IntPower(long double base, int exponent) {
  unsigned long e = static_cast<unsigned long>(exponent < 0 ? -static_cast<long>(exponent) : exponent);
  long double result = 1.0L;
  long double b = base;
  while (e != 0) {
    if (e & 1u) result *= b;
    b *= b;
    e >>= 1;
  }
  CheckResult(result);
  return exponent < 0 ? Divide(1.0L, result) : result;
}

}  // namespace

double RoundHalfEven(long double value) {
  CheckResult(value);
  long double r = std::nearbyintl(value);  // default rounding mode: to nearest, ties to even
  // The FPU stores out-of-range values as the "integer indefinite" and
  // flags an invalid operation.
  if (r >= 0x1p63L || r < -0x1p63L) throw FloatingPointError(kInvalidOperation);
  return static_cast<double>(static_cast<std::int64_t>(r));
}

InstallmentFigures CalculateInstallment(std::int64_t capital, double rate) {
  InstallmentFigures f;
  double r = ToDouble(static_cast<long double>(rate) * 0.01L);
  long double p = static_cast<long double>(capital) * static_cast<long double>(r);
  CheckResult(p);
  long double d = 1.0L - IntPower(1.0L + static_cast<long double>(r), -kPaymentCount);
  CheckResult(d);
  f.installment = RoundHalfEven(ToDouble(Divide(p, d)));
  f.total = RoundHalfEven(ToDouble(static_cast<long double>(f.installment) * kPaymentCount));
  f.interest = RoundHalfEven(ToDouble(static_cast<long double>(f.total) - static_cast<long double>(capital)));
  return f;
}

}  // namespace kavel::ledger

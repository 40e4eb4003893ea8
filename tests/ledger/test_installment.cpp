#include <gtest/gtest.h>

#include "ledger/Installment.h"

namespace kavel::ledger {
namespace {

TEST(Installment, Figures) {
  struct Case {
    std::int64_t capital;
    double rate;
    double installment, total, interest;
  };
  const Case cases[] = {
      {10000, 5, 1128, 13536, 3536},  // the worked example: 1128.254...
      {0, 5, 0, 0, 0},                // nothing lent
      {0, -50, 0, 0, 0},
      {10000, -5, 588, 7056, -2944},  // negative rate: below capital/12 = 833
      // At -50 % the exact installment is capital / 8190: these end in .5 and
      // round to the even neighbour before the total is formed from them.
      {20475, -50, 2, 24, -20451},  // 2.5
      {12285, -50, 2, 24, -12261},  // 1.5
      {1200, 1e-9, 100, 1200, 0},   // a rate close to 0 tends to capital/12
      {-10000, 5, -1128, -13536, -3536},
      {1, 100, 1, 12, 11},  // 1.000244...
  };
  for (const auto& c : cases) {
    InstallmentFigures f = CalculateInstallment(c.capital, c.rate);
    EXPECT_EQ(f.installment, c.installment) << c.capital << " @ " << c.rate;
    EXPECT_EQ(f.total, c.total) << c.capital << " @ " << c.rate;
    EXPECT_EQ(f.interest, c.interest) << c.capital << " @ " << c.rate;
  }
}

TEST(Installment, ErrorsAreRaisedWithTheirMessages) {
  struct Case {
    std::int64_t capital;
    double rate;
    const char* message;
  };
  const Case cases[] = {
      {10000, 0, "Invalid floating point operation"},    // 0 / 0
      {0, 0, "Invalid floating point operation"},        // empty loan list: all fields read 0
      {10000, -100, "Floating point division by zero"},  // (1 + r) = 0 to the power -12
      {10000, std::numeric_limits<double>::quiet_NaN(), "Invalid floating point operation"},
      {std::numeric_limits<std::int64_t>::max(), 1e300, "Floating point overflow"},
  };
  for (const auto& c : cases) {
    try {
      CalculateInstallment(c.capital, c.rate);
      ADD_FAILURE() << "no error for " << c.capital << " @ " << c.rate;
    } catch (const FloatingPointError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.capital << " @ " << c.rate;
    }
  }
}

TEST(Installment, RoundingIsHalfToEven) {
  struct Case {
    long double in;
    double out;
  };
  const Case cases[] = {{2.5L, 2}, {3.5L, 4},       {-2.5L, -2},       {0.5L, 0},
                        {1.5L, 2}, {2.4999999L, 2}, {1128.254L, 1128}, {-0.5L, 0}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << static_cast<double>(c.in);
  EXPECT_THROW(RoundHalfEven(1e19L), FloatingPointError);
}

}  // namespace
}  // namespace kavel::ledger

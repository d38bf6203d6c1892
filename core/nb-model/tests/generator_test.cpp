#include "nb_model/generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

namespace nb_model {
namespace {

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.?/~";
constexpr std::string_view kLookAlike = "0O1lI|";

bool has_any(std::string_view s, std::string_view set) {
  return s.find_first_of(set) != std::string_view::npos;
}

TEST(Generator, OptionTable) {
  struct Case {
    PasswordOptions options;
    std::size_t length;
    std::string allowed;           // every character must be one of these
    std::array<bool, 4> required;  // lower, upper, digit, symbol present
  };
  auto opts = [](std::uint32_t length, bool lo, bool up, bool di, bool sy, bool avoid) {
    return PasswordOptions{length, lo, up, di, sy, avoid};
  };
  auto without_look_alikes = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (kLookAlike.find(c) == std::string_view::npos) out.push_back(c);
    return out;
  };
  const std::string all =
      std::string(kLower) + std::string(kUpper) + std::string(kDigits) + std::string(kSymbols);
  const Case cases[] = {
      {opts(0, true, true, true, true, false), 8, all, {true, true, true, true}},
      {opts(1, true, true, true, true, false), 8, all, {true, true, true, true}},
      {opts(7, true, true, true, true, false), 8, all, {true, true, true, true}},
      {opts(8, true, true, true, true, true),
       8,
       without_look_alikes(all),
       {true, true, true, true}},
      {opts(128, true, true, true, true, true),
       128,
       without_look_alikes(all),
       {true, true, true, true}},
      {opts(129, true, false, false, false, false),
       128,
       std::string(kLower),
       {true, false, false, false}},
      {opts(4000000000u, false, true, false, false, false),
       128,
       std::string(kUpper),
       {false, true, false, false}},
      {opts(20, false, false, true, false, true), 20, "23456789", {false, false, true, false}},
      {opts(12, false, false, false, true, true),
       12,
       std::string(kSymbols),
       {false, false, false, true}},
      // No class on: the full lower-case alphabet, small L included despite the filter.
      {opts(3, false, false, false, false, true),
       8,
       std::string(kLower),
       {true, false, false, false}},
      {opts(30, true, false, true, false, true),
       30,
       without_look_alikes(std::string(kLower) + "0123456789"),
       {true, false, true, false}},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 200; ++round) {
      const auto password = generate_password(c.options);
      const std::string_view p = password.view();
      ASSERT_EQ(p.size(), c.length) << c.options.length;
      ASSERT_EQ(p.find_first_not_of(c.allowed), std::string_view::npos) << p;
      const std::array<bool, 4> present = {has_any(p, kLower), has_any(p, kUpper),
                                           has_any(p, kDigits), has_any(p, kSymbols)};
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(!c.required[i] || present[i]) << p << " lacks class " << i;
      }
    }
  }
}

TEST(Generator, FallbackCanHoldSmallL) {
  bool seen = false;
  for (int round = 0; round < 2000 && !seen; ++round) {
    seen = has_any(generate_password({8, false, false, false, false, true}).view(), "l");
  }
  EXPECT_TRUE(seen);
}

// Chi-square bounds far beyond any honest run (p well below 1e-12), yet a constant, biased or
// truncated pool, or a shuffle that leaves the guaranteed characters in front, exceeds them.
TEST(Generator, Distribution) {
  const PasswordOptions options{16, true, true, true, true, true};
  const std::string pool = [] {
    std::string s;
    for (char c :
         std::string(kLower) + std::string(kUpper) + std::string(kDigits) + std::string(kSymbols))
      if (kLookAlike.find(c) == std::string_view::npos) s.push_back(c);
    return s;
  }();
  std::map<char, long> counts;
  std::array<long, 16> digit_at{};  // where the (usually single) digit lands
  const int rounds = 20000;
  for (int round = 0; round < rounds; ++round) {
    const auto password = generate_password(options);
    for (std::size_t i = 0; i < password.size(); ++i) {
      ++counts[password[i]];
      if (kDigits.find(password[i]) != std::string_view::npos) ++digit_at[i];
    }
  }
  ASSERT_EQ(counts.size(), pool.size());
  // Characters per class differ in expectation (one guaranteed draw from each class), so test
  // each class on its own: within a class every character is equally likely.
  for (std::string_view cls : {kLower, kUpper, kDigits, kSymbols}) {
    std::vector<long> observed;
    for (char c : cls)
      if (kLookAlike.find(c) == std::string_view::npos) observed.push_back(counts[c]);
    double total = 0;
    for (long o : observed)
      total += static_cast<double>(o);
    const double expected = total / static_cast<double>(observed.size());
    double chi2 = 0;
    for (long o : observed)
      chi2 += (static_cast<double>(o) - expected) * (static_cast<double>(o) - expected) / expected;
    // degrees of freedom <= 24: mean 24, p(chi2 > 120) is astronomically small.
    EXPECT_LT(chi2, 120.0) << "class " << cls;
  }
  // Across classes: past the one guaranteed character per class, each draw picks a class with
  // the weight of its size in the pool (a fill that chose the class first would favour digits).
  {
    double chi2 = 0;
    const long fill_draws = rounds * (16 - 4);
    for (std::string_view cls : {kLower, kUpper, kDigits, kSymbols}) {
      long in_class = -rounds;  // the guaranteed draws
      std::size_t size = 0;
      for (char c : cls) {
        if (kLookAlike.find(c) != std::string_view::npos) continue;
        in_class += counts[c];
        ++size;
      }
      const double expected = static_cast<double>(fill_draws) * static_cast<double>(size) /
                              static_cast<double>(pool.size());
      chi2 += (static_cast<double>(in_class) - expected) *
              (static_cast<double>(in_class) - expected) / expected;
    }
    // 3 degrees of freedom: p(chi2 > 60) is below 1e-12.
    EXPECT_LT(chi2, 60.0) << "classes are not weighted by their size in the pool";
  }
  double total = 0;
  for (long o : digit_at)
    total += static_cast<double>(o);
  double chi2 = 0;
  for (long o : digit_at) {
    const double expected = total / 16.0;
    chi2 += (static_cast<double>(o) - expected) * (static_cast<double>(o) - expected) / expected;
  }
  EXPECT_LT(chi2, 100.0) << "digits cluster by position";
}

}  // namespace
}  // namespace nb_model

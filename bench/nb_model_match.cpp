// One page against 10,000 saved addresses, the work of finding the logins for a page.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nb_model/url_match.hpp"

namespace {

// Measures how long one page URL takes to be matched against 10,000 generated addresses. The list
// is built once before timing, then each iteration calls match_url on every entry and counts those
// whose level is not None.
std::vector<std::string> saved_addresses() {
  std::vector<std::string> out;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "site" + std::to_string(i);
    switch (i % 5) {
      case 0:
        out.push_back("https://" + name + ".example.com/login");
        break;
      case 1:
        out.push_back(name + ".example.org");
        break;
      case 2:
        out.push_back("http://www." + name + ".co.uk:8080/");
        break;
      case 3:
        out.push_back("https://login." + name + ".com/?next=/home");
        break;
      default:
        out.push_back("https://" + name + ".github.io/app");
        break;
    }
  }
  return out;
}

void BM_MatchPageAgainstSaved(benchmark::State& state) {
  const auto saved = saved_addresses();
  const std::string page = "https://www.site42.example.com/account/settings?tab=security";
  for (auto _ : state) {
    int matched = 0;
    for (const auto& address : saved) {
      matched += nb_model::matching::match_url(address, page) != nb_model::MatchLevel::None;
    }
    benchmark::DoNotOptimize(matched);
  }
  // An item here is one address compared, so the reported rate is comparisons per second, not
  // pages.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(saved.size()));
}
BENCHMARK(BM_MatchPageAgainstSaved)->Unit(benchmark::kMillisecond);

}  // namespace

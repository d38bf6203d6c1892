// A benchmark that times its reference and the thing measured one after the other in every
// iteration, so that whatever the shared machine does meanwhile falls on both alike, and reports
// the two mean times per call with how they compare.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <ratio>

namespace nb_bench {

// The counters' names, how many calls each step makes per iteration, and whether the two take
// turns at going first (so that neither always meets a heap or cache the other warmed).
// "ratio" is measured over reference, unless ratio is off; beyond, when named, is measured less
// reference.
struct Paired {
  const char* reference;
  const char* measured;
  double callsPerIteration = 1;
  bool takeTurns = false;
  bool ratio = true;
  const char* beyond = nullptr;
};

// Each step returns false when it failed; one that has already said why (SkipWithError) keeps
// its reason. Reset runs untimed at the start of every iteration. Times are reported in Unit
// (std::micro, std::milli) per call.
template <class Unit, class Reset, class Reference, class Measured>
void alternate(benchmark::State& state, Paired names, Reset reset, Reference reference,
               Measured measured) {
  using Clock = std::chrono::steady_clock;
  Clock::duration referenceTime{}, measuredTime{};
  const auto failed = [&state](const char* why) {
    if (!state.error_occurred()) state.SkipWithError(why);
  };
  bool referenceFirst = true;
  for (auto _ : state) {
    reset();
    for (int step = 0; step < 2; ++step) {
      const bool isReference = (step == 0) == referenceFirst;
      const auto start = Clock::now();
      const bool ok = isReference ? reference() : measured();
      (isReference ? referenceTime : measuredTime) += Clock::now() - start;
      if (!ok) failed(isReference ? "the reference failed" : "the measured call failed");
    }
    if (names.takeTurns) referenceFirst = !referenceFirst;
  }
  const double calls = static_cast<double>(state.iterations()) * names.callsPerIteration;
  const auto perCall = [&](Clock::duration d) {
    return std::chrono::duration<double, Unit>(d).count() / calls;
  };
  state.counters[names.reference] = perCall(referenceTime);
  state.counters[names.measured] = perCall(measuredTime);
  if (names.ratio) state.counters["ratio"] = perCall(measuredTime) / perCall(referenceTime);
  if (names.beyond) state.counters[names.beyond] = perCall(measuredTime) - perCall(referenceTime);
}

template <class Unit, class Reference, class Measured>
void alternate(benchmark::State& state, Paired names, Reference reference, Measured measured) {
  alternate<Unit>(
      state, names, [] {}, reference, measured);
}

}  // namespace nb_bench

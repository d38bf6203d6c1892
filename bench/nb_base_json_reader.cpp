// What reading a JSON text costs, for the shapes that cost most per byte and for ordinary
// records: time (bytes per second) and memory (the most held at once, per byte of text). Each
// text is read by the layer's reader, by nlohmann-json's own parse (the reference) and by
// simdjson's On-Demand parser building the same tree (the alternative that was weighed).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <simdjson.h>
#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "nb_base/json.hpp"

namespace {

// Bytes now held through operator new, and the highest that total has been since measure last
// reset it. Atomic, because the replaced operators serve every thread of the program.
std::atomic<std::size_t> g_live{0}, g_peak{0};

// Adds a block's usable size, not the size asked for, because uncount can ask the allocator for
// the same figure later without a header of its own.
void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  // fetch_add returns the total before the addition, so the size is added once more: 1,000 held
  // and a block of 24 gives 1,024.
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t high = g_peak.load();
  // A failed exchange reloads high, so the loop ends once this thread has stored its total or
  // another has stored one at least as large.
  while (now > high && !g_peak.compare_exchange_weak(high, now)) {
  }
  return p;
}
void uncount(void* p) {
  // The size must be read before the block is freed. A null pointer leaves the count alone.
  if (p) g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  return counted(std::malloc(n));
}
void* operator new[](std::size_t n) {
  return counted(std::malloc(n));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n);
  // Null is handled here because counted would throw on it, and an exception leaving a noexcept
  // function ends the program.
  return p ? counted(p) : nullptr;
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n);
  return p ? counted(p) : nullptr;
}
void operator delete(void* p) noexcept {
  uncount(p);
}
void operator delete[](void* p) noexcept {
  uncount(p);
}
// The size passed in is ignored: the usable size is what was added, so that is what must come off.
void operator delete(void* p, std::size_t) noexcept {
  uncount(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  uncount(p);
}

namespace {

namespace json = nb_base::json;

// Appends elements until the text reaches 4 MiB, then turns the last comma into the closing
// bracket. With "[" and "0", 2,097,152 elements give 4,194,305 bytes.
std::string repeat(const std::string& open, const std::string& element, char close) {
  constexpr std::size_t kSize = 4u << 20;
  std::string text = open;
  while (text.size() < kSize)
    text += element + ",";
  text.back() = close;
  return text;
}

std::string records() {
  // An item-like record with strings, numbers, a nested list and a nested object.
  const std::string record =
      R"({"id":"3f2a8c1e-5b7d-4e9a-8c6f-1d2e3f4a5b6c","kind":"login","title":"GitHub",)"
      R"("username":"octo@example.com","password":"correct horse battery staple",)"
      R"("urls":["https://github.com/login","https://gist.github.com"],"totp":null,)"
      R"("notes":"line one\nline two","tags":["work","dev"],"favorite":true,)"
      R"("sign_in_with":{"provider":"google","account":"octo"},"created_at":1766000000,)"
      R"("modified_at":1766100000,"seq":42})";
  return repeat("[", record, ']');
}

// The texts are built together on the first call and kept. Their order must match kShapes. The
// fifth wraps 127 nested lists in the outer one, 128 levels in all, and the fourth repeats the
// same key throughout.
const std::string& text_of(int shape) {
  static const std::string texts[] = {
      repeat("[", "0", ']'),
      repeat("[", "[]", ']'),
      repeat("[", "{}", ']'),
      repeat("{", R"("a":0)", '}'),
      repeat("[", std::string(127, '[') + std::string(127, ']'), ']'),
      repeat("[", "\"" + std::string(100, 'x') + "\"", ']'),
      records(),
  };
  return texts[shape];
}
const char* const kShapes[] = {"zeros",         "empty_arrays", "empty_objects", "members",
                               "nesting_limit", "strings",      "records"};

// simdjson under the record layer: its On-Demand parser walks a padded copy of the text and the
// same tree is built from it (lexemes and positions from its token pointers).
struct SimdjsonTree {
  // Start of the padded copy; parse must set it before build runs, since at() measures offsets
  // from it.
  const char* base = nullptr;

  json::Position at(const char* p) const {
    return {1, static_cast<std::uint32_t>(p - base)};  // one line: no line table kept
  }

  json::Value build(simdjson::ondemand::value v) {
    using T = simdjson::ondemand::json_type;
    switch (v.type().value()) {
      case T::array: {
        json::Value::Array items;
        // Counting first walks the list an extra time, but the vector then never regrows, which
        // would hold the old and new buffers at once and raise the peak.
        items.reserve(v.count_elements().value());
        for (auto e : v.get_array())
          items.push_back(build(e.value()));
        return json::Value::array(std::move(items));
      }
      case T::object: {
        json::Value::Object members;
        members.reserve(v.count_fields().value());
        for (auto f : v.get_object()) {
          // The key is taken before the value because On-Demand only moves forward through the
          // text.
          std::string key(f.unescaped_key().value());
          members.push_back({std::move(key), build(f.value()), {}});
        }
        return json::Value::object(std::move(members));
      }
      case T::number: {
        // The raw token can run on through the white space before the next one, so "12 " is cut
        // back to "12".
        std::string_view raw = v.raw_json_token();
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\t' ||
                                raw.back() == '\r'))
          raw.remove_suffix(1);
        auto kind = json::Value::NumberKind::floating;
        switch (v.get_number_type().value()) {
          case simdjson::ondemand::number_type::unsigned_integer:
            kind = json::Value::NumberKind::unsigned_integer;
            break;
          case simdjson::ondemand::number_type::signed_integer:
            // simdjson calls any integer that fits int64 signed, so the sign decides: 42 becomes
            // unsigned_integer and -5 negative_integer. Integers too big for 64 bits fall to the
            // default and stay floating.
            kind = raw.starts_with('-') ? json::Value::NumberKind::negative_integer
                                        : json::Value::NumberKind::unsigned_integer;
            break;
          default:
            break;
        }
        auto n = json::Value::number(kind, raw);
        n.set_positions(at(raw.data()), at(raw.data()));
        return n;
      }
      case T::string:
        return json::Value::string(v.get_string().value());
      case T::boolean:
        return json::Value::boolean(v.get_bool().value());
      case T::null:
        return json::Value{};
    }
    return json::Value{};
  }

  json::Value parse(std::string_view text) {
    // The copy, the parser and the document must all outlive build, whose values point into them.
    // The copy also counts towards the peak.
    simdjson::padded_string padded(text);
    base = padded.data();
    simdjson::ondemand::parser parser;
    auto doc = parser.iterate(padded);
    return build(doc.get_value().value());
  }
};

template <class Read>
void measure(benchmark::State& state, Read read) {
  // Fetched before the loop, so that building the texts is neither timed nor counted.
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  state.SetLabel(kShapes[state.range(0)]);
  std::size_t peak = 0;
  for (auto _ : state) {
    // Taking the level afresh on each pass leaves out what was already held. The peak starts there
    // and only rises, so the subtraction below cannot wrap.
    const std::size_t base = g_live.load();
    g_peak.store(base);
    read(text);
    peak = std::max(peak, g_peak.load() - base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes_per_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
}

void BM_Ours(benchmark::State& state) {
  measure(state, [](const std::string& text) {
    auto v = json::parse(text);
    // A refused text would otherwise be timed as a very fast read.
    if (!v) std::abort();
    benchmark::DoNotOptimize(v);
  });
}

void BM_Nlohmann(benchmark::State& state) {
  measure(state, [](const std::string& text) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  });
}

void BM_SimdjsonTree(benchmark::State& state) {
  measure(state, [](const std::string& text) {
    auto v = SimdjsonTree{}.parse(text);
    benchmark::DoNotOptimize(v);
  });
}

// simdjson alone, checking the text without building anything, against our own first pass.
void BM_SimdjsonCheckOnly(benchmark::State& state) {
  measure(state, [](const std::string& text) {
    simdjson::padded_string padded(text);
    // A new parser on each pass, so its buffers are paid for in both time and peak.
    simdjson::dom::parser parser;
    auto doc = parser.parse(padded);
    if (doc.error()) std::abort();
    benchmark::DoNotOptimize(doc);
  });
}

void shapes(benchmark::internal::Benchmark* b) {
  // The bound must equal the number of entries in kShapes and in text_of, which are indexed
  // unchecked.
  for (int i = 0; i < 7; ++i)
    b->Arg(i);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Ours)->Apply(shapes);
BENCHMARK(BM_Nlohmann)->Apply(shapes);
BENCHMARK(BM_SimdjsonTree)->Apply(shapes);
BENCHMARK(BM_SimdjsonCheckOnly)->Apply(shapes);

}  // namespace

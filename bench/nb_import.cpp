// Import and export: a CSV of 100,000 rows, a 1PUX archive of 10,000 items, and the export file
// of 10,000 items written and read again. Each reader reports the peak of heap bytes it held on
// top of its input, as a multiple of the input ("peak_x_input"); each has its reference, the bare
// library work under it, measured in the same run.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sodium.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "nb_base/json.hpp"
#include "nb_base/random.hpp"
#include "nb_base/unicode.hpp"
#include "nb_import/export.hpp"
#include "nb_import/readers.hpp"
#include "nb_test/zip_builder.hpp"

// ---- Heap accounting: operator new and delete of this program ----

namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_allocation(void* p) {
  if (p == nullptr) return;
  const std::size_t now = g_live += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  note_allocation(p);
  return p;
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void operator delete(void* p) noexcept {
  if (p != nullptr) g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  ::operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  ::operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  ::operator delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  ::operator delete(p);
}

namespace {

namespace ex = nb_import::export_file;

// Runs f, returning the peak of bytes it held above what was live before.
template <class F>
std::size_t peak_of(F&& f) {
  const std::size_t before = g_live.load();
  g_peak = before;
  f();
  return g_peak.load() - before;
}

nb_base::ByteView bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A browser-style export; `note` bytes of notes per row.
std::string csv_text(std::size_t rows, std::size_t note) {
  std::string text = "name,url,username,password,note,extra\n";
  const std::string notes(note, 'n');
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    text += "Site " + n + ",https://www.site" + n + ".example/login,user" + n +
            "@example.com,\"Pa5s,w0rd!" + n + "\"," + notes + ",x" + n + "\n";
  }
  return text;
}

// Text that packs about as badly as real notes do.
std::string noise(std::size_t n, std::size_t seed) {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-";
  std::string out(n, ' ');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = kAlphabet[x % kAlphabet.size()];
  }
  return out;
}

// One 1Password-shaped item; `note` bytes of notes.
std::string onepux_item(std::size_t i, std::size_t note) {
  const std::string n = std::to_string(i);
  return R"({"uuid":"u)" + n +
         R"(","categoryUuid":"001","createdAt":1600000000,"updatedAt":)"
         R"(1650000000,"favIndex":0,"overview":{"title":"Site )" +
         n + R"(","url":"https://site)" + n +
         R"(.example","urls":[{"label":"","url":"https://site)" + n +
         R"(.example"}],"tags":["web"]},"details":{"loginFields":[{"value":"user)" + n +
         R"(","designation":"username","name":"username"},{"value":"Pa5sw0rd!)" + n +
         R"(","designation":"password","name":"password"}],"notesPlain":")" + noise(note, i) +
         R"(","sections":[{"title":"More","fields":[{"title":"pin","id":"p","value":{"concealed":")" +
         n + R"("}},{"title":"since","value":{"date":1600000000}}]}],"passwordHistory":[]}})";
}

std::string onepux_document(std::size_t items, std::size_t note) {
  std::string json = R"({"accounts":[{"vaults":[{"attrs":{"name":"Personal"},"items":[)";
  for (std::size_t i = 0; i < items; ++i)
    json += (i ? "," : "") + onepux_item(i, note);
  return json + "]}]}]}";
}

nb_test::zip::Bytes onepux_archive(std::size_t items, std::size_t note) {
  return nb_test::zip::Builder().add("export.data", onepux_document(items, note)).build();
}

void report(benchmark::State& state, std::size_t input, std::size_t peak) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input));
  state.counters["input_MiB"] = static_cast<double>(input) / (1 << 20);
  if (peak != 0)
    state.counters["peak_x_input"] = static_cast<double>(peak) / static_cast<double>(input);
}

// ---- CSV ----

// Parses the text as CSV on every iteration, reporting the peak of the heap.
void parse_csv(benchmark::State& state, const std::string& text) {
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, peak_of([&] {
                      auto parsed = nb_import::csv::parse(bytes(text), 1, nb_import::Limits{});
                      if (!parsed) state.SkipWithError("parse failed");
                      benchmark::DoNotOptimize(parsed);
                    }));
  }
  report(state, text.size(), peak);
}

void BM_CsvParse(benchmark::State& state) {
  parse_csv(state, csv_text(static_cast<std::size_t>(state.range(0)),
                            static_cast<std::size_t>(state.range(1))));
}
// 100,000 browser rows (about 11 MiB); 100,000 rows with 1 KiB notes (about 110 MiB, past the
// input limit, to show how memory scales).
BENCHMARK(BM_CsvParse)->Args({100'000, 16})->Args({100'000, 1000})->Unit(benchmark::kMillisecond);

// Empty cells by the million: a header and a row of 25 MiB of commas each.
void BM_CsvParseCommas(benchmark::State& state) {
  const std::string commas(25 << 20, ',');
  parse_csv(state, "title,password" + commas + "\nx,y" + commas + "z\n");
}
BENCHMARK(BM_CsvParseCommas)->Unit(benchmark::kMillisecond);

// Reference: the UTF-8 check every reader of the text makes first.
void BM_CsvReferenceUtf8Check(benchmark::State& state) {
  const std::string text =
      csv_text(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state)
    benchmark::DoNotOptimize(nb_base::is_valid_utf8(text));
  report(state, text.size(), 0);
}
BENCHMARK(BM_CsvReferenceUtf8Check)
    ->Args({100'000, 16})
    ->Args({100'000, 1000})
    ->Unit(benchmark::kMillisecond);

// ---- 1PUX ----

void BM_OnePuxParse(benchmark::State& state) {
  const auto zip = onepux_archive(static_cast<std::size_t>(state.range(0)),
                                  static_cast<std::size_t>(state.range(1)));
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, peak_of([&] {
                      auto parsed = nb_import::onepux::parse(zip, 1, nb_import::Limits{});
                      if (!parsed) state.SkipWithError(parsed.error().to_string().c_str());
                      benchmark::DoNotOptimize(parsed);
                    }));
  }
  report(state, zip.size(), peak);
  const std::size_t entry = onepux_document(static_cast<std::size_t>(state.range(0)),
                                            static_cast<std::size_t>(state.range(1)))
                                .size();
  state.counters["entry_MiB"] = static_cast<double>(entry) / (1 << 20);
  state.counters["peak_x_entry"] = static_cast<double>(peak) / static_cast<double>(entry);
}
// 10,000 items; then about 60 MiB of "export.data" (under its 64 MiB limit).
BENCHMARK(BM_OnePuxParse)->Args({10'000, 16})->Args({10'000, 5600})->Unit(benchmark::kMillisecond);

// Reference: zlib unpacking the entry and the JSON reader parsing it, the bare library work.
void BM_OnePuxReferenceInflateAndJson(benchmark::State& state) {
  const std::string doc = onepux_document(static_cast<std::size_t>(state.range(0)),
                                          static_cast<std::size_t>(state.range(1)));
  const auto packed = nb_test::zip::raw_deflate(doc);
  std::string out(doc.size(), '\0');
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    auto value = nb_base::json::parse(out);
    benchmark::DoNotOptimize(value);
  }
  report(state, packed.size(), 0);
}
BENCHMARK(BM_OnePuxReferenceInflateAndJson)
    ->Args({10'000, 16})
    ->Args({10'000, 5600})
    ->Unit(benchmark::kMillisecond);

// ---- The export file ----

std::vector<nb_model::Item> export_items(std::size_t n) {
  const auto parsed = nb_import::csv::parse(bytes(csv_text(n, 40)), 1, nb_import::Limits{});
  return parsed.value().items;
}

// Everything but the two key derivations: writing, padding and sealing the document, then
// opening, unpadding and reading it back.
void BM_ExportAndReimportWithoutKdf(benchmark::State& state) {
  const auto items = export_items(static_cast<std::size_t>(state.range(0)));
  ex::Key key;
  nb_base::random_bytes(key.span());
  ex::Header header;
  std::size_t size = 0;
  for (auto _ : state) {
    auto file = ex::seal_document(items, 0, header, key);
    auto back = ex::open_document(file.value(), key);
    if (!back || back->size() != items.size()) state.SkipWithError("round trip failed");
    size = file->size();
  }
  report(state, size, 0);
}
BENCHMARK(BM_ExportAndReimportWithoutKdf)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Reference: libsodium sealing and opening a buffer of the file's size.
void BM_ExportReferenceSealAndOpen(benchmark::State& state) {
  const auto items = export_items(static_cast<std::size_t>(state.range(0)));
  const std::size_t size = ex::write_document(items, 0).size() / 256 * 256 + 256;
  std::vector<std::uint8_t> plain(size, 7), sealed(size + 16);
  std::uint8_t key[32] = {}, nonce[24] = {};
  for (auto _ : state) {
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &n, plain.data(), plain.size(),
                                               nullptr, 0, nullptr, nonce, key);
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, sealed.data(),
                                                   sealed.size(), nullptr, 0, nonce, key) != 0)
      state.SkipWithError("open failed");
  }
  report(state, size, 0);
}
BENCHMARK(BM_ExportReferenceSealAndOpen)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The whole export and import, both key derivations included.
void BM_ExportAndReimport(benchmark::State& state) {
  const auto items = export_items(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto file = ex::encrypt(items, "a passphrase for the benchmark", 0);
    auto back = ex::decrypt(file.value(), "a passphrase for the benchmark");
    if (!back || back->size() != items.size()) state.SkipWithError("round trip failed");
  }
}
BENCHMARK(BM_ExportAndReimport)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One key derivation at the default cost.
void BM_ExportKeyDerivation(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  for (auto _ : state) {
    auto key = ex::derive_key("a passphrase for the benchmark", salt, ex::ExportCost{});
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_ExportKeyDerivation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

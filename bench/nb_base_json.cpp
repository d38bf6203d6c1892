// Reading and writing one sealed blob, a typical sealed-item record (two envelopes) and an item
// with a passkey and unknown members.
#include <benchmark/benchmark.h>

#include "../core/nb-base/tests/json_test_records.hpp"

namespace {

namespace json = nb_base::json;
using namespace json_fixture;

// The byte fields hold constant filler, since reading and writing the JSON needs no real
// encryption. Only the id is random, and its text has a fixed length, so the blob's size does not
// change from run to run.
json_fixture::Envelope envelope(std::size_t ct) {
  return {1, Alg::xc20p, nb_base::Uuid::v4(), nb_base::Bytes(24, 7), nb_base::Bytes(ct, 9), {}};
}

std::string item_record_text() {
  ItemRecord r{nb_base::Uuid::v4(), 12345,         false,
               envelope(48),        envelope(600), "2026-12-21T14:00:00Z"};
  return json::to_string(r);
}

std::string item_text() {
  Item it;
  it.id = nb_base::Uuid::v4();
  it.title = "GitHub";
  it.password = nb_base::SecretString("correct horse battery staple");
  it.urls = {"https://github.com/login"};
  it.passkeys.push_back(
      {nb_base::Bytes(32, 1), "github.com", nb_base::SecretBytes(138, 2), 7, 1000});
  it.created_at = 1000;
  it.seq = 3;
  // Adds a member that has no field of its own, mixing an integer, a fraction, a string and a
  // boolean. The parse result is dereferenced unchecked, so the literal must stay valid JSON.
  it.extra["future"] = *json::parse(R"({"list":[1,2.5,"x"],"flag":true})");
  return json::to_secret_string(it).view().data();
}

template <class T>
void read_bench(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = json::read<T>(text);
    benchmark::DoNotOptimize(r);
  }
  // Each pass reads the whole text: 1,000 passes over 500 bytes count as 500,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void write_bench(benchmark::State& state, const std::string& text) {
  // Parsed once before the loop, so that only the writing is timed.
  const T record = *json::read<T>(text);
  for (auto _ : state) {
    auto s = json::to_secret_string(record);
    benchmark::DoNotOptimize(s);
  }
  // Uses the input text's length for the output, which keeps the rate on the same scale as
  // read_bench.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::string envelope_text() {
  return json::to_string(envelope(48));
}

void BM_ReadEnvelope(benchmark::State& s) {
  read_bench<Envelope>(s, envelope_text());
}
void BM_WriteEnvelope(benchmark::State& s) {
  write_bench<Envelope>(s, envelope_text());
}
void BM_ReadItemRecord(benchmark::State& s) {
  read_bench<ItemRecord>(s, item_record_text());
}
void BM_WriteItemRecord(benchmark::State& s) {
  write_bench<ItemRecord>(s, item_record_text());
}
void BM_ReadItem(benchmark::State& s) {
  read_bench<Item>(s, item_text());
}
void BM_WriteItem(benchmark::State& s) {
  write_bench<Item>(s, item_text());
}

BENCHMARK(BM_ReadEnvelope);
BENCHMARK(BM_WriteEnvelope);
BENCHMARK(BM_ReadItemRecord);
BENCHMARK(BM_WriteItemRecord);
BENCHMARK(BM_ReadItem);
BENCHMARK(BM_WriteItem);

}  // namespace

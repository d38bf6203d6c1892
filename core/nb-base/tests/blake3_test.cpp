/*
 * Checks blake3 and blake3_xof against published vectors, against each other and against the b3sum
 * program. The vector cases rebuild their input from its length alone, and the stream test reuses
 * that pattern. The b3sum test passes each input through a temporary file and is skipped where the
 * program does not run.
 */
#include "nb_base/blake3.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "nb_base/random.hpp"
#include "test_data.hpp"

namespace nb_base {
namespace {

// The official vectors hash the repeating sequence 0, 1, ..., 250.
Bytes vector_input(std::size_t length) {
  Bytes input(length);
  for (std::size_t i = 0; i < length; ++i)
    input[i] = static_cast<std::uint8_t>(i % 251);
  return input;
}

TEST(Blake3, OfficialVectors) {
  const auto doc = test::load_json("blake3_test_vectors.json");
  std::size_t cases = 0;
  for (const auto& c : doc["cases"]) {
    const std::size_t length = c["input_len"];
    const Bytes want = test::unhex(c["hash"].get<std::string>());
    const Bytes input = vector_input(length);
    SCOPED_TRACE("input length " + std::to_string(length));
    EXPECT_EQ(blake3_xof(input, want.size()), want);
    const auto hash = blake3(input);
    // The plain hash is the first 32 bytes of the extended output, so each vector must hold at
    // least 32.
    EXPECT_EQ(Bytes(hash.begin(), hash.end()), Bytes(want.begin(), want.begin() + 32));
    ++cases;
  }
  // Without the count, an empty case list would pass unnoticed.
  EXPECT_EQ(cases, 35u);
}

TEST(Blake3, ExtendedOutputIsOneStream) {
  const Bytes input = vector_input(1500);
  const Bytes longest = blake3_xof(input, 300);
  // Output is produced in 64-byte blocks: 64 ends exactly on one, 65 takes a single byte of the
  // next, and 0 must give an empty result.
  for (std::size_t n : {0u, 1u, 31u, 33u, 64u, 65u, 128u, 299u}) {
    EXPECT_EQ(blake3_xof(input, n), Bytes(longest.begin(), longest.begin() + n)) << n;
  }
}

// Runs b3sum on a file and returns the hex digest, or an empty text if that fails.
std::string b3sum_of(const std::filesystem::path& file) {
  const std::string command = "b3sum --no-names '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[128] = {};
  const bool ok = std::fgets(line, sizeof line, pipe) != nullptr;
  // Closed before the checks, so the child is reaped even when it printed nothing.
  const int status = pclose(pipe);
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::string out(line);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

TEST(Blake3, AgreesWithB3sumOnRandomInputs) {
  if (std::system("b3sum --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "b3sum is not installed (scripts/install-deps.sh installs it)";
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("nb_blake3_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Sizes around every block, chunk and tree boundary that small inputs reach.
  std::vector<std::size_t> sizes = {0,    1,    63,           64,   65,   1023, 1024,  1025,   2047,
                                    2048, 2049, 3 * 1024 + 1, 4096, 8191, 8193, 65536, 1 << 20};
  for (int i = 0; i < 12; ++i)
    sizes.push_back(random_below(300000));
  for (std::size_t size : sizes) {
    Bytes data(size);
    random_bytes(data);
    const auto file = dir / "input";
    // The stream is a temporary, flushed and closed at the end of this statement, before b3sum
    // opens the file. Opening truncates, so a shorter input keeps no tail of the last one.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    EXPECT_EQ(hex_encode(blake3(data)), b3sum_of(file)) << "random input of " << size << " bytes";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nb_base

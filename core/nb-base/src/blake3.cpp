// BLAKE3 (J. O'Connor, J.-P. Aumasson, S. Neves, Z. Wilcox-O'Hearn, 2020), the hash mode, in the
// shape of the paper's portable reference: a chunk state that compresses 64-byte blocks of one
// 1024-byte chunk, and a hasher that merges chunk chaining values into a binary tree on a stack.
#include "nb_base/blake3.hpp"

#include <algorithm>
#include <cstring>

namespace nb_base {
namespace {

constexpr std::size_t OUT_LEN = 32;
constexpr std::size_t BLOCK_LEN = 64;
constexpr std::size_t CHUNK_LEN = 1024;

// Domain flags; those of the keyed and key-derivation modes are not used here.
constexpr std::uint32_t CHUNK_START = 1 << 0;
constexpr std::uint32_t CHUNK_END = 1 << 1;
constexpr std::uint32_t PARENT = 1 << 2;
constexpr std::uint32_t ROOT = 1 << 3;

// The initialisation vector is that of SHA-256.
constexpr std::uint32_t IV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// The message word permutation applied between rounds (section 2.2), written out as the
// schedule it gives: round r reads the words in the order of row r, which is the same as
// permuting the words between rounds, without moving them.
constexpr std::uint8_t MSG_SCHEDULE[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

using Words16 = std::array<std::uint32_t, 16>;
using Words8 = std::array<std::uint32_t, 8>;

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// The quarter-round G (section 2.2). Inlined with constant indices, the state stays in
// registers.
[[gnu::always_inline]] inline void g(std::uint32_t* state, std::size_t a, std::size_t b,
                                     std::size_t c, std::size_t d, std::uint32_t mx,
                                     std::uint32_t my) {
  state[a] = state[a] + state[b] + mx;
  state[d] = rotr(state[d] ^ state[a], 16);
  state[c] = state[c] + state[d];
  state[b] = rotr(state[b] ^ state[c], 12);
  state[a] = state[a] + state[b] + my;
  state[d] = rotr(state[d] ^ state[a], 8);
  state[c] = state[c] + state[d];
  state[b] = rotr(state[b] ^ state[c], 7);
}

// One round: G over the four columns, then over the four diagonals.
[[gnu::always_inline]] inline void round(std::uint32_t* state, const std::uint32_t* m,
                                         const std::uint8_t* schedule) {
  g(state, 0, 4, 8, 12, m[schedule[0]], m[schedule[1]]);
  g(state, 1, 5, 9, 13, m[schedule[2]], m[schedule[3]]);
  g(state, 2, 6, 10, 14, m[schedule[4]], m[schedule[5]]);
  g(state, 3, 7, 11, 15, m[schedule[6]], m[schedule[7]]);
  g(state, 0, 5, 10, 15, m[schedule[8]], m[schedule[9]]);
  g(state, 1, 6, 11, 12, m[schedule[10]], m[schedule[11]]);
  g(state, 2, 7, 8, 13, m[schedule[12]], m[schedule[13]]);
  g(state, 3, 4, 9, 14, m[schedule[14]], m[schedule[15]]);
}

// The compression function (section 2.2): seven rounds, then the feed-forward that makes the
// full 16-word output usable as extended output.
Words16 compress(const Words8& chaining_value, const Words16& block_words, std::uint64_t counter,
                 std::uint32_t block_len, std::uint32_t flags) {
  std::uint32_t state[16] = {
      chaining_value[0],
      chaining_value[1],
      chaining_value[2],
      chaining_value[3],
      chaining_value[4],
      chaining_value[5],
      chaining_value[6],
      chaining_value[7],
      IV[0],
      IV[1],
      IV[2],
      IV[3],
      static_cast<std::uint32_t>(counter),
      static_cast<std::uint32_t>(counter >> 32),
      block_len,
      flags,
  };
  const std::uint32_t* m = block_words.data();
  round(state, m, MSG_SCHEDULE[0]);
  round(state, m, MSG_SCHEDULE[1]);
  round(state, m, MSG_SCHEDULE[2]);
  round(state, m, MSG_SCHEDULE[3]);
  round(state, m, MSG_SCHEDULE[4]);
  round(state, m, MSG_SCHEDULE[5]);
  round(state, m, MSG_SCHEDULE[6]);
  Words16 out;
  for (std::size_t i = 0; i < 8; ++i) {
    out[i] = state[i] ^ state[i + 8];
    out[i + 8] = state[i + 8] ^ chaining_value[i];
  }
  return out;
}

Words8 first_8_words(const Words16& compression_output) {
  Words8 out;
  std::copy_n(compression_output.begin(), 8, out.begin());
  return out;
}

// Message bytes are read as little-endian words; a short block is padded with zeros.
Words16 words_from_little_endian_bytes(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t padded[BLOCK_LEN] = {};
  std::memcpy(padded, bytes, length);
  Words16 words;
  for (std::size_t i = 0; i < 16; ++i) {
    words[i] = static_cast<std::uint32_t>(padded[4 * i]) |
               static_cast<std::uint32_t>(padded[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(padded[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(padded[4 * i + 3]) << 24;
  }
  return words;
}

// The inputs of one compression whose flags are not final yet: it becomes either a chaining
// value or, with ROOT set, the root output (section 2.6).
struct Output {
  Words8 input_chaining_value;
  Words16 block_words;
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  Words8 chaining_value() const {
    return first_8_words(compress(input_chaining_value, block_words, counter, block_len, flags));
  }

  // Extended output: the root compression again with an incrementing counter.
  void root_output_bytes(std::uint8_t* out, std::size_t out_len) const {
    std::uint64_t output_block_counter = 0;
    while (out_len > 0) {
      const Words16 words = compress(input_chaining_value, block_words, output_block_counter,
                                     block_len, flags | ROOT);
      const std::size_t take = std::min(out_len, 2 * OUT_LEN);
      for (std::size_t i = 0; i < take; ++i) {
        out[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
      }
      out += take;
      out_len -= take;
      ++output_block_counter;
    }
  }
};

// The state of one chunk of up to 1024 bytes (section 2.4).
class ChunkState {
 public:
  ChunkState(const Words8& key_words, std::uint64_t chunk_counter, std::uint32_t flags)
      : chaining_value_(key_words), chunk_counter_(chunk_counter), flags_(flags) {}

  std::size_t len() const { return BLOCK_LEN * blocks_compressed_ + block_len_; }
  std::uint64_t chunk_counter() const { return chunk_counter_; }

  void update(const std::uint8_t* input, std::size_t length) {
    while (length > 0) {
      // A full block is compressed only once more input arrives: the last block of the chunk
      // must wait for CHUNK_END.
      if (block_len_ == BLOCK_LEN) {
        const Words16 block_words = words_from_little_endian_bytes(block_, BLOCK_LEN);
        chaining_value_ = first_8_words(compress(chaining_value_, block_words, chunk_counter_,
                                                 BLOCK_LEN, flags_ | start_flag()));
        ++blocks_compressed_;
        std::memset(block_, 0, sizeof block_);
        block_len_ = 0;
      }
      // Whole blocks that more input follows go straight from the input, without the copy.
      while (block_len_ == 0 && length > BLOCK_LEN) {
        chaining_value_ = first_8_words(compress(chaining_value_,
                                                 words_from_little_endian_bytes(input, BLOCK_LEN),
                                                 chunk_counter_, BLOCK_LEN, flags_ | start_flag()));
        ++blocks_compressed_;
        input += BLOCK_LEN;
        length -= BLOCK_LEN;
      }
      const std::size_t take = std::min(BLOCK_LEN - block_len_, length);
      std::memcpy(block_ + block_len_, input, take);
      block_len_ += take;
      input += take;
      length -= take;
    }
  }

  Output output() const {
    return Output{chaining_value_, words_from_little_endian_bytes(block_, block_len_),
                  chunk_counter_, static_cast<std::uint32_t>(block_len_),
                  flags_ | start_flag() | CHUNK_END};
  }

 private:
  std::uint32_t start_flag() const { return blocks_compressed_ == 0 ? CHUNK_START : 0; }

  Words8 chaining_value_;
  std::uint64_t chunk_counter_;
  std::uint8_t block_[BLOCK_LEN] = {};
  std::size_t block_len_ = 0;
  std::size_t blocks_compressed_ = 0;
  std::uint32_t flags_;
};

// A parent node compresses the chaining values of its two children (section 2.5).
Output parent_output(const Words8& left_child_cv, const Words8& right_child_cv,
                     const Words8& key_words, std::uint32_t flags) {
  Words16 block_words;
  std::copy(left_child_cv.begin(), left_child_cv.end(), block_words.begin());
  std::copy(right_child_cv.begin(), right_child_cv.end(), block_words.begin() + 8);
  return Output{key_words, block_words, 0, BLOCK_LEN, PARENT | flags};
}

Words8 parent_cv(const Words8& left_child_cv, const Words8& right_child_cv, const Words8& key_words,
                 std::uint32_t flags) {
  return parent_output(left_child_cv, right_child_cv, key_words, flags).chaining_value();
}

// The incremental hasher: the stack holds the chaining values of complete
// subtrees; 54 entries cover 2^64 bytes of input.
class Hasher {
 public:
  Hasher() : chunk_state_(IV_WORDS, 0, 0), key_words_(IV_WORDS), flags_(0) {}

  void update(const std::uint8_t* input, std::size_t length) {
    while (length > 0) {
      // A full chunk is finished only once more input arrives, since the last chunk is the
      // root when it is the only one.
      if (chunk_state_.len() == CHUNK_LEN) {
        const Words8 chunk_cv = chunk_state_.output().chaining_value();
        const std::uint64_t total_chunks = chunk_state_.chunk_counter() + 1;
        add_chunk_chaining_value(chunk_cv, total_chunks);
        chunk_state_ = ChunkState(key_words_, total_chunks, flags_);
      }
      const std::size_t want = CHUNK_LEN - chunk_state_.len();
      const std::size_t take = std::min(want, length);
      chunk_state_.update(input, take);
      input += take;
      length -= take;
    }
  }

  void finalize(std::uint8_t* out, std::size_t out_len) const {
    // Merge the remaining stack from the right edge of the tree up to the root.
    Output output = chunk_state_.output();
    std::size_t parent_nodes_remaining = cv_stack_len_;
    while (parent_nodes_remaining > 0) {
      --parent_nodes_remaining;
      output = parent_output(cv_stack_[parent_nodes_remaining], output.chaining_value(), key_words_,
                             flags_);
    }
    output.root_output_bytes(out, out_len);
  }

 private:
  static constexpr Words8 IV_WORDS = {IV[0], IV[1], IV[2], IV[3], IV[4], IV[5], IV[6], IV[7]};

  void push_stack(const Words8& cv) { cv_stack_[cv_stack_len_++] = cv; }
  Words8 pop_stack() { return cv_stack_[--cv_stack_len_]; }

  // Each trailing zero bit of the chunk count marks one completed subtree to merge.
  void add_chunk_chaining_value(Words8 new_cv, std::uint64_t total_chunks) {
    while ((total_chunks & 1) == 0) {
      new_cv = parent_cv(pop_stack(), new_cv, key_words_, flags_);
      total_chunks >>= 1;
    }
    push_stack(new_cv);
  }

  ChunkState chunk_state_;
  Words8 key_words_;
  std::array<Words8, 54> cv_stack_{};
  std::size_t cv_stack_len_ = 0;
  std::uint32_t flags_;
};

}  // namespace

std::array<std::uint8_t, 32> blake3(std::span<const std::uint8_t> input) {
  Hasher hasher;
  hasher.update(input.data(), input.size());
  std::array<std::uint8_t, 32> out;
  hasher.finalize(out.data(), out.size());
  return out;
}

std::vector<std::uint8_t> blake3_xof(std::span<const std::uint8_t> input, std::size_t length) {
  Hasher hasher;
  hasher.update(input.data(), input.size());
  std::vector<std::uint8_t> out(length);
  hasher.finalize(out.data(), out.size());
  return out;
}

}  // namespace nb_base

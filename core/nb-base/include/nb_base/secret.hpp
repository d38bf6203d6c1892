// Containers for secret material: every byte they ever held is overwritten with zeros before
// its memory is returned, on release and on every reallocation.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace nb_base {

// Overwrites the bytes with zeros in a way the optimiser cannot remove.
void wipe(void* data, std::size_t size) noexcept;

// Allocator that wipes each block (its whole capacity) before freeing it.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

// Secret bytes: a vector whose storage is wiped on release and on growth.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Secret text (UTF-8). No small-string buffer, so no copy of the text is left behind by moves;
// always NUL-terminated for C APIs.
class SecretString {
 public:
  SecretString() { buf_.push_back('\0'); }
  explicit SecretString(std::string_view text) {
    buf_.reserve(text.size() + 1);
    buf_.assign(text.begin(), text.end());
    buf_.push_back('\0');
  }
  SecretString(const SecretString&) = default;
  SecretString(SecretString&& other) noexcept : buf_(std::move(other.buf_)) {
    other.buf_.push_back('\0');
  }
  SecretString& operator=(const SecretString&) = default;
  SecretString& operator=(SecretString&& other) noexcept {
    buf_.swap(other.buf_);
    other.clear();
    return *this;
  }
  ~SecretString() = default;

  std::size_t size() const noexcept { return buf_.size() - 1; }
  bool empty() const noexcept { return size() == 0; }
  const char* c_str() const noexcept { return buf_.data(); }
  char* data() noexcept { return buf_.data(); }
  const char* data() const noexcept { return buf_.data(); }
  std::string_view view() const noexcept { return {buf_.data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(buf_.data()), size()};
  }
  char& operator[](std::size_t i) noexcept { return buf_[i]; }
  char operator[](std::size_t i) const noexcept { return buf_[i]; }

  void reserve(std::size_t n) { buf_.reserve(n + 1); }
  void resize(std::size_t n, char fill = '\0') {
    buf_.pop_back();
    buf_.resize(n, fill);
    buf_.push_back('\0');
  }
  void push_back(char c) {
    buf_.back() = c;
    buf_.push_back('\0');
  }
  SecretString& append(std::string_view text) {
    buf_.pop_back();
    buf_.insert(buf_.end(), text.begin(), text.end());
    buf_.push_back('\0');
    return *this;
  }
  SecretString& operator+=(std::string_view text) { return append(text); }
  // Wipes the whole storage now, bytes left past the end by a shrink included (the storage is
  // kept for reuse).
  void clear() noexcept {
    wipe(buf_.data(), buf_.capacity());
    // The terminator is always there, so shrinking by erase never allocates.
    buf_.erase(buf_.begin() + 1, buf_.end());
  }

  friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const SecretString& a, std::string_view b) noexcept {
    return a.view() == b;
  }

 private:
  std::vector<char, WipingAllocator<char>> buf_;
};

// A fixed-size secret (a key), wiped when it is destroyed.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() noexcept : bytes_{} {}
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretArray(const SecretArray&) noexcept = default;
  SecretArray& operator=(const SecretArray&) noexcept = default;
  ~SecretArray() { wipe(bytes_.data(), N); }

  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::span<std::uint8_t, N> span() noexcept { return bytes_; }
  std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
  auto begin() noexcept { return bytes_.begin(); }
  auto end() noexcept { return bytes_.end(); }
  auto begin() const noexcept { return bytes_.begin(); }
  auto end() const noexcept { return bytes_.end(); }

 private:
  std::array<std::uint8_t, N> bytes_;
};

}  // namespace nb_base

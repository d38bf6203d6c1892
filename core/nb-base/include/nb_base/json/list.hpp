// The list behind json::Value's arrays and objects (a detail of nb_base/json.hpp, which
// includes it).
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "nb_base/json/position.hpp"

namespace nb_base::json {

// Keeps a growable sequence behind one pointer to a heap block, where a small header holds size
// and capacity and the elements follow it. A null pointer is the empty list without storage, so
// default construction, moves and swaps allocate nothing. Elements are added at the end, and a
// full block is replaced by a larger one into which they are moved. Insertion and erasure in the
// middle are built from adding or removing at the end plus shifting. Replacing the block
// invalidates pointers and iterators into the list.
class Value;

namespace detail {
// A vector-like list whose header and elements share one block. A list read from text has
// exactly its size, so a container costs its elements and 16 bytes.
template <class T>
class List {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  List() noexcept = default;
  List(std::initializer_list<T> init) : List(init.begin(), init.end()) {}
  template <std::input_iterator It>
  List(It first, It last) {
    // A forward range can be walked twice, so it is measured first and gets a block of exactly its
    // length. Measuring a single-pass range would consume it, so that one grows as it is read: 4,
    // 8, 16.
    if constexpr (std::forward_iterator<It>)
      reserve(static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first)
      emplace_back(*first);
  }
  explicit List(size_type n) { resize(n); }
  List(const List& other) : List(other.begin(), other.end()) {}
  List(List&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  List& operator=(const List& other) {
    // The copy is complete before the swap, so an exception while copying leaves this list as it
    // was; the temporary then frees the old elements.
    if (this != &other) List(other).swap(*this);
    return *this;
  }
  List& operator=(List&& other) noexcept {
    // Without this test a self-move would free the block and leave the list empty.
    if (this != &other) {
      release();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  List& operator=(std::initializer_list<T> init) {
    List(init).swap(*this);
    return *this;
  }
  ~List() { release(); }

  size_type size() const noexcept { return h_ ? h_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  size_type capacity() const noexcept { return h_ ? h_->capacity : 0; }
  size_type max_size() const noexcept { return std::numeric_limits<std::uint32_t>::max(); }
  T* data() noexcept { return h_ ? elements() : nullptr; }
  const T* data() const noexcept { return h_ ? elements() : nullptr; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  // Unchecked: i must be below size(), which also rules out a list without a block.
  T& operator[](size_type i) noexcept { return elements()[i]; }
  const T& operator[](size_type i) const noexcept { return elements()[i]; }
  T& at(size_type i) {
    if (i >= size()) throw std::out_of_range("json list index");
    return elements()[i];
  }
  const T& at(size_type i) const {
    if (i >= size()) throw std::out_of_range("json list index");
    return elements()[i];
  }
  T& front() noexcept { return elements()[0]; }
  const T& front() const noexcept { return elements()[0]; }
  T& back() noexcept { return elements()[size() - 1]; }
  const T& back() const noexcept { return elements()[size() - 1]; }

  void reserve(size_type n) {
    if (n > capacity()) move_to(n);
  }
  void shrink_to_fit() {
    if (size() == 0) {
      // Swapping with a fresh list gives the block up altogether, returning to the null state.
      List().swap(*this);
    } else if (size() < capacity()) {
      move_to(size());
    }
  }
  void clear() noexcept {
    while (!empty())
      pop_back();
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    if (size() == capacity()) {
      // The arguments may refer to an element, so the new one is made before the old ones move.
      List bigger;
      // Capacity goes 0, 4, 8, 16. The new block's size stays 0 while the element is built, so if
      // its constructor throws, only the raw block is freed and this list is unchanged.
      bigger.h_ = allocate(std::max<size_type>(4, 2 * capacity()));
      ::new (bigger.elements() + size()) T(std::forward<A>(args)...);
      relocate_into(bigger);
      swap(bigger);
      ++h_->size;
      return back();
    }
    T* p = ::new (elements() + h_->size) T(std::forward<A>(args)...);
    ++h_->size;
    return *p;
  }
  // The list must not be empty, or the unsigned size would wrap around. The capacity stays.
  void pop_back() noexcept {
    --h_->size;
    elements()[h_->size].~T();
  }
  iterator insert(const_iterator pos, const T& v) { return emplace(pos, v); }
  iterator insert(const_iterator pos, T&& v) { return emplace(pos, std::move(v)); }
  template <class... A>
  iterator emplace(const_iterator pos, A&&... args) {
    // An index is kept because emplace_back may replace the block that pos points into.
    const auto i = pos - begin();
    emplace_back(std::forward<A>(args)...);
    // Inserting x at 1 in a, b, c first gives a, b, c, x; the rotation then makes it a, x, b, c.
    std::rotate(begin() + i, end() - 1, end());
    return begin() + i;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const auto i = first - begin();
    auto n = last - first;
    // Erasing positions 1 and 2 of a, b, c, d, e moves d and e down to 1 and 2; the two leftover
    // slots at the end are then popped.
    std::move(begin() + i + n, end(), begin() + i);
    while (n-- > 0)
      pop_back();
    return begin() + i;
  }
  void resize(size_type n) {
    while (size() > n)
      pop_back();
    reserve(n);
    while (size() < n)
      emplace_back();
  }
  void swap(List& other) noexcept { std::swap(h_, other.h_); }
  friend void swap(List& a, List& b) noexcept { a.swap(b); }
  // As std::erase_if and std::erase for vectors (found by argument-dependent lookup: call them
  // unqualified).
  template <class Pred>
  friend size_type erase_if(List& list, Pred pred) {
    const auto kept = std::remove_if(list.begin(), list.end(), pred);
    const auto n = static_cast<size_type>(list.end() - kept);
    list.erase(kept, list.end());
    return n;
  }
  template <class U>
  friend size_type erase(List& list, const U& value) {
    return erase_if(list, [&](const T& x) { return x == value; });
  }
  // Capacity and the header's end position take no part in equality.
  friend bool operator==(const List& a, const List& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  friend class nb_base::json::Value;
  struct Header {
    std::uint32_t size;
    std::uint32_t capacity;
    Position end;  // a container's end position when its value has no room for it
  };

  // Needs a block. The elements start directly after the header, so T must not require stricter
  // alignment than that offset and plain operator new provide.
  T* elements() const noexcept {
    return std::launder(
        reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(h_) + sizeof(Header)));
  }
  static Header* allocate(size_type capacity) {
    // Checked before the narrowing cast, which would turn 2^32 + 1 into a capacity of 1.
    if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    void* p = ::operator new(sizeof(Header) + capacity * sizeof(T));
    return ::new (p) Header{0, static_cast<std::uint32_t>(capacity), {}};
  }
  // Each element wipes what it holds when it is destroyed or moved from, so the block itself
  // needs no wipe of its own.
  static void free_block(Header* h) noexcept { ::operator delete(h); }
  // Moves the elements into `to` (which has room) and frees this block.
  void relocate_into(List& to) noexcept {
    // An exception halfway would leave the elements split between two blocks.
    static_assert(std::is_nothrow_move_constructible_v<T>);
    if (!h_) return;
    for (size_type i = 0; i < h_->size; ++i) {
      ::new (to.elements() + i) T(std::move(elements()[i]));
      elements()[i].~T();
    }
    to.h_->size = h_->size;
    // The end position lives in the header, so it would be lost on growth if not carried over.
    to.h_->end = h_->end;
    free_block(std::exchange(h_, nullptr));
  }
  // The capacity must be at least size(). Allocation comes first, so its failure leaves the list
  // untouched.
  void move_to(size_type capacity) {
    List to;
    to.h_ = allocate(capacity);
    relocate_into(to);
    swap(to);
  }
  void release() noexcept {
    if (!h_) return;
    clear();
    free_block(std::exchange(h_, nullptr));
  }

  Header* h_ = nullptr;
};
}  // namespace detail

}  // namespace nb_base::json

#pragma once
// Key material: wiped when released, never printed.
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "bytes/bytes.h"

namespace util {

void secure_wipe(void* p, std::size_t n);

// Zeroes every buffer it hands back, including the old buffer of a reallocation.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : data_(n) {}
  explicit SecretBytes(ByteView v) : data_(v.begin(), v.end()) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      clear();
      data_ = std::move(o.data_);
    }
    return *this;
  }
  ~SecretBytes() { clear(); }

  // Moving a plain buffer in wipes the source so no copy of the secret stays behind.
  static SecretBytes take(Bytes& plain) {
    SecretBytes s{ByteView(plain)};
    secure_wipe(plain.data(), plain.size());
    plain.clear();
    return s;
  }

  std::uint8_t* data() { return data_.data(); }
  const std::uint8_t* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  ByteView view() const { return {data_.data(), data_.size()}; }
  std::span<std::uint8_t> mutable_view() { return {data_.data(), data_.size()}; }
  void resize(std::size_t n) { data_.resize(n); }
  // Appending, for writers that build secret values in place: a reallocation
  // wipes the buffer it leaves.
  void reserve(std::size_t n) { data_.reserve(n); }
  void push_back(std::uint8_t b) { data_.push_back(b); }
  void append(ByteView v) { data_.insert(data_.end(), v.begin(), v.end()); }
  void clear() {
    secure_wipe(data_.data(), data_.size());
    data_.clear();
  }
  // An explicit copy out, for the few places that must hand the bytes to a peer format.
  Bytes expose_copy() const { return Bytes(data_.begin(), data_.end()); }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return equal_constant_time(a.view(), b.view());
  }
  friend std::ostream& operator<<(std::ostream& os, const SecretBytes&) { return os << "[REDACTED]"; }

 private:
  std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> data_;
};

// GoogleTest and other printers use this instead of dumping the bytes.
inline void PrintTo(const SecretBytes&, std::ostream* os) { *os << "[REDACTED]"; }

}  // namespace util

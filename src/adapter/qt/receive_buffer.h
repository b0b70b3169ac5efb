// The bytes a serial port has received and nobody has read yet, oldest
// first, in one ring of storage.
//
// A board may talk for hours while the program sits idle with the port open
// and reads nothing: the buffer keeps at most Limit() bytes, and when more
// arrive the oldest make room. Whoever reads later gets the newest bytes, in
// the order they came. Storage grows with what is waiting, up to the limit,
// and is given back by Clear.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class Receive_Buffer {
 public:
  // A limit of 0 is taken as 1.
  explicit Receive_Buffer(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

  std::size_t Size() const { return size_; }
  std::size_t Limit() const { return limit_; }
  // Bytes of storage held (for the benchmark's and the tests' eyes).
  std::size_t Capacity() const { return capacity_; }

  void Append(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    if (n >= limit_) {
      // Only the newest limit_ bytes of this piece can stay.
      data += n - limit_;
      n = limit_;
      head_ = 0;
      size_ = 0;
    } else if (size_ + n > limit_) {
      Drop(size_ + n - limit_);
    }
    Grow(size_ + n);
    const std::size_t tail = (head_ + size_) % capacity_;
    const std::size_t first = std::min(n, capacity_ - tail);
    std::memcpy(store_.get() + tail, data, first);
    std::memcpy(store_.get(), data + first, n - first);
    size_ += n;
  }

  // Moves up to n of the oldest bytes into out; returns how many.
  std::size_t Take(std::uint8_t* out, std::size_t n) {
    n = Copy_Out(out, n);
    Drop(n);
    return n;
  }

  // Forgets every byte and gives the storage back.
  void Clear() {
    store_.reset();
    capacity_ = 0;
    head_ = 0;
    size_ = 0;
  }

 private:
  std::size_t Copy_Out(std::uint8_t* out, std::size_t n) const {
    n = std::min(n, size_);
    if (n == 0) return 0;
    const std::size_t first = std::min(n, capacity_ - head_);
    std::memcpy(out, store_.get() + head_, first);
    std::memcpy(out + first, store_.get(), n - first);
    return n;
  }

  void Drop(std::size_t n) {
    if (n == 0) return;
    size_ -= n;
    head_ = size_ == 0 ? 0 : (head_ + n) % capacity_;
  }

  // Storage for need bytes; grows in doublings so that a steady trickle
  // does not copy for every piece, but never past the limit.
  void Grow(std::size_t need) {
    if (need <= capacity_) return;
    const std::size_t doubled = std::max<std::size_t>(capacity_ * 2, 4096);
    const std::size_t capacity = std::max(need, std::min(doubled, limit_));
    // Not zeroed: memory the board never filled is never touched.
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    Copy_Out(bigger.get(), size_);
    store_ = std::move(bigger);
    capacity_ = capacity;
    head_ = 0;
  }

  std::size_t limit_;
  std::unique_ptr<std::uint8_t[]> store_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

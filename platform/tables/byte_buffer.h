// A byte buffer for reads to fill: sizing it never clears bytes (clearing a megabyte costs as
// much as a megabyte of copying), and it only grows its storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quentar::tables {

class ByteBuffer {
 public:
  // Makes the buffer n bytes long. Its bytes are unspecified until written, the earlier ones too
  // when the storage had to grow.
  void set_size(std::size_t n) {
    if (n > capacity_) {
      bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(n);
      capacity_ = n;
    }
    size_ = n;
  }
  std::size_t size() const { return size_; }
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::span<std::uint8_t> span() { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quentar::tables

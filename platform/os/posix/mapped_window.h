// Small overwrites of a file's existing bytes through a shared mapping of one window of it. A
// store is in the file (the system's page cache) when it returns, as after pwrite, so a process
// killed a moment later loses nothing; while the writes stay in the window they cost no system
// call.
//
// Where the system refuses a store (an I/O error, a full disk on a file system that allocates on
// overwrite, a file cut by another process) it raises SIGBUS; the store catches it and reports
// false, and the caller writes with pwrite instead, which gives the error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quentar::os::posix {

class MappedWindow {
 public:
  // Writes larger than this go through pwrite: for them the system call is no real cost.
  static constexpr std::size_t kLargestStore = 4096;

  MappedWindow() = default;
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;
  ~MappedWindow() { forget(); }

  // Stores data at offset of the file fd when it lies wholly inside the file; false when it did
  // not store it (too large, past the end of the file, no mapping to be had, or refused).
  bool store(int fd, std::uint64_t offset, std::span<const std::uint8_t> data);
  // Unmaps the window: before the file is cut, flushed or closed.
  void forget();

 private:
  bool map_around(int fd, std::uint64_t offset);
  bool holds(std::uint64_t offset, std::size_t size) const {
    return base_ != nullptr && offset >= start_ && offset - start_ <= usable_ &&
           size <= usable_ - (offset - start_);
  }

  std::uint8_t* base_ = nullptr;
  std::uint64_t start_ = 0;   // file offset of base_
  std::size_t usable_ = 0;    // bytes of the window inside the file when it was mapped
  bool unavailable_ = false;  // the system gave no mapping of this file: pwrite from now on
};

}  // namespace quentar::os::posix

#include "platform/os/posix/mapped_window.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>

namespace quentar::os::posix {
namespace {

constexpr std::uint64_t kWindowBytes = 1 << 20;  // a multiple of every page size

// The store under way on this thread, if any: a SIGBUS it raises returns here.
thread_local sigjmp_buf* store_under_way = nullptr;
struct sigaction handler_before{};

void on_bus_error(int, siginfo_t*, void*) {
  if (store_under_way != nullptr) siglongjmp(*store_under_way, 1);
  // Not one of our stores: the faulting instruction runs again under the handler there was.
  sigaction(SIGBUS, &handler_before, nullptr);
}

void catch_bus_errors() {
  static const bool installed = [] {
    struct sigaction action{};
    action.sa_sigaction = on_bus_error;
    // SA_NODEFER: the jump out of the handler restores no signal mask, so SIGBUS must stay
    // unblocked for the next refused store.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &handler_before) == 0;
  }();
  static_cast<void>(installed);
}

// Copies data to to; false when the system refused the store.
bool guarded_copy(std::uint8_t* to, std::span<const std::uint8_t> data) {
  sigjmp_buf jump_back;
  if (sigsetjmp(jump_back, 0) != 0) {
    store_under_way = nullptr;
    return false;
  }
  store_under_way = &jump_back;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, data.data(), data.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  store_under_way = nullptr;
  return true;
}

}  // namespace

bool MappedWindow::store(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (unavailable_ || data.size() > kLargestStore) return false;
  if (!holds(offset, data.size()) && !(map_around(fd, offset) && holds(offset, data.size()))) {
    return false;
  }
  if (guarded_copy(base_ + (offset - start_), data)) return true;
  forget();
  unavailable_ = true;
  return false;
}

bool MappedWindow::map_around(int fd, std::uint64_t offset) {
  forget();
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = offset / kWindowBytes * kWindowBytes;
  if (start >= size) return false;
  const auto length = static_cast<std::size_t>(std::min(kWindowBytes, size - start));
  void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                        static_cast<off_t>(start));
  if (mapped == MAP_FAILED) {
    unavailable_ = true;
    return false;
  }
  catch_bus_errors();
  base_ = static_cast<std::uint8_t*>(mapped);
  start_ = start;
  usable_ = length;
  return true;
}

void MappedWindow::forget() {
  if (base_ != nullptr) ::munmap(base_, usable_);
  base_ = nullptr;
  start_ = 0;
  usable_ = 0;
}

}  // namespace quentar::os::posix

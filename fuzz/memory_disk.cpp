/*
 * Keeps every file as a shared node in a name-ordered map, holding its bytes and a held flag.
 * Handles are made only by open_exclusive and create_temp, and each hands out a DiskFile that sets
 * the flag until it is closed. While the flag is set, no second handle opens that file and remove
 * is refused. Growth through a handle or through write_file is checked by fits, which totals the
 * sizes of all files on each call. So temporary files and the table share one capacity.
 */
#include "fuzz/memory_disk.h"

#include <algorithm>

namespace quentar::fuzz {

constexpr os::OsCode kNotFound = 2;
constexpr os::OsCode kInvalidHandle = 6;
constexpr os::OsCode kSharingViolation = 32;
constexpr os::OsCode kDiskFull = 112;

// A handle over one node. The destructor closes it, so dropping a handle releases the hold. Once
// closed, every call fails with kInvalidHandle.
class DiskFile final : public os::File {
 public:
  DiskFile(MemoryDisk& disk, std::shared_ptr<MemoryDisk::Node> node)
      : disk_(disk), node_(std::move(node)) {
    node_->held = true;
  }
  ~DiskFile() override { close(); }

  // A read past the end succeeds with got left at 0. A read that runs into the end returns only
  // the bytes that are there.
  os::IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out,
                       std::size_t& got) override {
    got = 0;
    if (!open_) return os::IoStatus::failure(kInvalidHandle);
    const std::string& bytes = node_->bytes;
    if (offset < bytes.size()) {
      got = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes.size() - offset));
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), got, out.begin());
    }
    return os::IoStatus::success();
  }

  os::IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (!open_) return os::IoStatus::failure(kInvalidHandle);
    std::string& bytes = node_->bytes;
    // Only writes that reach past the current end are checked against the capacity. Testing offset
    // against capacity_ first rejects a far offset before offset + data.size() is summed. For
    // example, a 100-byte file written with 50 bytes at offset 80 grows by 30, and fits(30)
    // decides. Any gap between the old end and offset is filled with zeros.
    if (offset + data.size() > bytes.size()) {
      if (offset > disk_.capacity_ || !disk_.fits(offset + data.size() - bytes.size())) {
        return os::IoStatus::failure(kDiskFull);
      }
      bytes.resize(offset + data.size(), '\0');
    }
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return os::IoStatus::success();
  }

  os::IoStatus truncate(std::uint64_t size) override {
    if (!open_) return os::IoStatus::failure(kInvalidHandle);
    std::string& bytes = node_->bytes;
    // Shrinking always succeeds. Growing is checked as write_at checks it, and the new bytes are
    // zeros.
    if (size > bytes.size() && (size > disk_.capacity_ || !disk_.fits(size - bytes.size()))) {
      return os::IoStatus::failure(kDiskFull);
    }
    bytes.resize(size, '\0');
    return os::IoStatus::success();
  }

  os::IoStatus size(std::uint64_t& out) override {
    // out is filled even on a closed handle, though the call then reports failure.
    out = node_->bytes.size();
    return open_ ? os::IoStatus::success() : os::IoStatus::failure(kInvalidHandle);
  }

  // The bytes already live in the node, so this only checks the handle.
  os::IoStatus flush() override {
    return open_ ? os::IoStatus::success() : os::IoStatus::failure(kInvalidHandle);
  }

  os::IoStatus close() override {
    // A second close fails, so the destructor's call after an explicit close has no effect.
    if (!open_) return os::IoStatus::failure(kInvalidHandle);
    open_ = false;
    node_->held = false;
    return os::IoStatus::success();
  }

 private:
  MemoryDisk& disk_;
  std::shared_ptr<MemoryDisk::Node> node_;
  bool open_ = true;
};

// Replaces any node under the name with a fresh, unheld one. A DiskFile still open on the old node
// keeps that node alive, and writes through it no longer show under the name.
void MemoryDisk::put(const std::string& name, std::string bytes) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  files_[name] = std::move(node);
}

const std::string* MemoryDisk::get(const std::string& name) const {
  const auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second->bytes;
}

std::size_t MemoryDisk::held() const {
  return static_cast<std::size_t>(std::count_if(
      files_.begin(), files_.end(), [](const auto& entry) { return entry.second->held; }));
}

std::vector<std::string> MemoryDisk::names() const {
  std::vector<std::string> all;
  for (const auto& [name, node] : files_) all.push_back(name);
  return all;
}

// The used <= capacity_ test comes first so that capacity_ - used cannot wrap. This matters
// because put and empty_if_exists bypass the check. With capacity 100 and 90 bytes used, a grow of
// 10 fits and a grow of 11 does not.
bool MemoryDisk::fits(std::size_t grow) const {
  std::size_t used = 0;
  for (const auto& [name, node] : files_) used += node->bytes.size();
  return used <= capacity_ && grow <= capacity_ - used;
}

os::IoStatus MemoryDisk::open_exclusive(const std::string& path, std::unique_ptr<os::File>& out) {
  const auto it = files_.find(path);
  if (it == files_.end()) return os::IoStatus::failure(kNotFound);
  if (it->second->held) return os::IoStatus::failure(kSharingViolation);
  out = std::make_unique<DiskFile>(*this, it->second);
  return os::IoStatus::success();
}

// Only the empty folder is searched, and the name comes back unchanged.
std::optional<std::string> MemoryDisk::find(const std::string& folder, const std::string& name) {
  if (!folder.empty() || !files_.contains(name)) return std::nullopt;
  return name;
}

// Names run temp-1, temp-2 and on, and a number is not reused after remove. The new empty file is
// opened at once, so it starts out held.
os::IoStatus MemoryDisk::create_temp(os::TempFile& out) {
  out.path = "temp-" + std::to_string(++temp_serial_);
  put(out.path, "");
  return open_exclusive(out.path, out.file);
}

os::IoStatus MemoryDisk::remove(const std::string& path) {
  const auto it = files_.find(path);
  if (it == files_.end()) return os::IoStatus::failure(kNotFound);
  if (it->second->held) return os::IoStatus::failure(kSharingViolation);
  files_.erase(it);
  return os::IoStatus::success();
}

// The check counts all of data as growth, even when append is false and the old bytes are dropped.
// A missing file is created, and the held flag is not consulted.
os::IoStatus MemoryDisk::write_file(const std::string& path, std::span<const std::uint8_t> data,
                                    bool append) {
  if (!fits(data.size())) return os::IoStatus::failure(kDiskFull);
  auto& node = files_[path];
  if (!node) node = std::make_shared<Node>();
  if (!append) node->bytes.clear();
  node->bytes.append(data.begin(), data.end());
  return os::IoStatus::success();
}

// A missing file is left missing, and a held file is emptied all the same.
void MemoryDisk::empty_if_exists(const std::string& path) {
  if (const auto it = files_.find(path); it != files_.end()) it->second->bytes.clear();
}

}  // namespace quentar::fuzz

/*
 * Emulates the OS file services over files kept in memory. files_ maps each path to a shared
 * string buffer, and open_exclusive hands out MemoryFile handles that share that buffer and keep
 * their path in open_ until they close. Handles log each write and flush to the owner's public
 * writes and flushed lists. A path can be open only once at a time: a second open, an open of a
 * path marked by hold_elsewhere, and a remove of an open path each fail with 32.
 */
#include "tests/tables/memory_services.h"

#include <algorithm>

namespace quentar::tables::testing {

class MemoryFile final : public os::File {
 public:
  MemoryFile(MemoryServices& owner, std::string path, std::shared_ptr<std::string> data)
      : owner_(owner), path_(std::move(path)), data_(std::move(data)) {}
  // Closing on destruction takes the path out of the owner's open set, so dropping a handle lets
  // the path be opened or removed again; on a handle already closed, close only returns a failure,
  // which is ignored here.
  ~MemoryFile() override { close(); }

  os::IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    if (!open_) return os::IoStatus::failure(6);
    // A read at or past the end succeeds with got 0; otherwise got is cut to the bytes left, e.g.
    // size 10, offset 8 and a 5-byte buffer give got 2.
    if (offset < data_->size()) {
      got = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), data_->size() - offset));
      std::copy_n(data_->begin() + static_cast<std::ptrdiff_t>(offset), got, out.begin());
    }
    return os::IoStatus::success();
  }
  os::IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (!open_) return os::IoStatus::failure(6);
    owner_.writes.push_back({path_, offset, data.size()});
    // Writing past the end first grows the buffer with zero bytes: size 4 and 3 bytes at offset 6
    // give size 9, with bytes 4 and 5 zero.
    if (data_->size() < offset + data.size()) data_->resize(offset + data.size(), '\0');
    std::copy(data.begin(), data.end(), data_->begin() + static_cast<std::ptrdiff_t>(offset));
    return os::IoStatus::success();
  }
  os::IoStatus truncate(std::uint64_t size) override {
    if (!open_) return os::IoStatus::failure(6);
    data_->resize(size, '\0');
    return os::IoStatus::success();
  }
  os::IoStatus size(std::uint64_t& out) override {
    // out is set even on a closed handle, which still reports failure.
    out = data_->size();
    return open_ ? os::IoStatus::success() : os::IoStatus::failure(6);
  }
  os::IoStatus flush() override {
    if (!open_) return os::IoStatus::failure(6);
    owner_.flushed.push_back(path_);
    return os::IoStatus::success();
  }
  os::IoStatus close() override {
    if (!open_) return os::IoStatus::failure(6);
    open_ = false;
    owner_.open_.erase(path_);
    return os::IoStatus::success();
  }

 private:
  MemoryServices& owner_;
  std::string path_;
  std::shared_ptr<std::string> data_;
  bool open_ = true;
};

void MemoryServices::put(const std::string& path, const std::string& bytes) {
  auto& file = files_[path];
  // An already open handle shares this buffer, so it sees the new contents.
  if (file) {
    *file = bytes;  // a file already open sees the new contents
  } else {
    file = std::make_shared<std::string>(bytes);
  }
}

std::string MemoryServices::get(const std::string& path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? std::string() : *it->second;
}

bool MemoryServices::exists(const std::string& path) const { return files_.count(path) != 0; }

std::vector<std::string> MemoryServices::paths() const {
  std::vector<std::string> all;
  for (const auto& [path, data] : files_) all.push_back(path);
  return all;
}

os::IoStatus MemoryServices::open_exclusive(const std::string& path,
                                            std::unique_ptr<os::File>& out) {
  const auto it = files_.find(path);
  if (it == files_.end()) return os::IoStatus::failure(2);
  if (held_elsewhere_.count(path) != 0 || open_.count(path) != 0) return os::IoStatus::failure(32);
  open_.insert(path);
  out = std::make_unique<MemoryFile>(*this, path, it->second);
  return os::IoStatus::success();
}

std::optional<std::string> MemoryServices::find(const std::string& folder,
                                                const std::string& name) {
  const std::string prefix = folder.empty() ? "" : folder + "/";
  if (exists(prefix + name)) return prefix + name;
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  };
  // Falls back to an ASCII case-blind match among the folder's direct children only: "data" and
  // "k205.dbf" find "data/K205.DBF" but not "data/sub/k205.dbf"; the map is sorted, so the first
  // match in path order wins.
  for (const auto& [path, data] : files_) {
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
        path.find('/', prefix.size()) == std::string::npos &&
        lower(path.substr(prefix.size())) == lower(name)) {
      return path;
    }
  }
  return std::nullopt;
}

os::IoStatus MemoryServices::create_temp(os::TempFile& out) {
  if (refuse_temp_) return os::IoStatus::failure(5);
  // The serial is raised before use, so the first temporary file is "/tmp/quentar-1"; it is
  // created empty and opened, so it counts in open_files().
  out.path = "/tmp/quentar-" + std::to_string(++temp_serial_);
  put(out.path, "");
  return open_exclusive(out.path, out.file);
}

os::IoStatus MemoryServices::remove(const std::string& path) {
  if (open_.count(path) != 0) return os::IoStatus::failure(32);
  return files_.erase(path) != 0 ? os::IoStatus::success() : os::IoStatus::failure(2);
}

os::IoStatus MemoryServices::write_file(const std::string& path,
                                        std::span<const std::uint8_t> data, bool append) {
  auto& file = files_[path];
  // A missing path, or a write without append, gets a new buffer; a handle opened earlier keeps
  // the buffer it had.
  if (!file || !append) file = std::make_shared<std::string>();
  file->append(data.begin(), data.end());
  return os::IoStatus::success();
}

void MemoryServices::empty_if_exists(const std::string& path) {
  if (const auto it = files_.find(path); it != files_.end()) it->second->clear();
}

}  // namespace quentar::tables::testing

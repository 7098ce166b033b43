// OS services over files held in memory, for the table engine's tests: files can be held by
// "another process", every write is logged, and the clock is fixed.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/os/services.h"

namespace quentar::tables::testing {

class MemoryServices final : public os::Services {
 public:
  struct Write {
    std::string path;
    std::uint64_t offset;
    std::size_t size;
  };

  void put(const std::string& path, const std::string& bytes);
  std::string get(const std::string& path) const;  // "" when missing
  bool exists(const std::string& path) const;
  // Paths of every file, temporary ones included.
  std::vector<std::string> paths() const;
  // Makes opens of path fail with 32, as when another process holds it.
  void hold_elsewhere(const std::string& path) { held_elsewhere_.insert(path); }
  void refuse_temp_files(bool refuse) { refuse_temp_ = refuse; }
  std::size_t open_files() const { return open_.size(); }

  std::vector<Write> writes;            // in the order made
  std::vector<std::string> flushed;     // paths, in the order flushed
  os::LocalDateTime clock{2026, 3, 14, 10, 20, 30};

  os::IoStatus open_exclusive(const std::string& path, std::unique_ptr<os::File>& out) override;
  std::optional<std::string> find(const std::string& folder, const std::string& name) override;
  os::IoStatus create_temp(os::TempFile& out) override;
  os::IoStatus remove(const std::string& path) override;
  os::IoStatus write_file(const std::string& path, std::span<const std::uint8_t> data,
                          bool append) override;
  void empty_if_exists(const std::string& path) override;
  os::LocalDateTime now() override { return clock; }
  os::HostFacts host_facts() override { return {}; }
  void message_box(const std::string&, const std::string&) override {}

 private:
  friend class MemoryFile;
  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::set<std::string> open_;
  std::set<std::string> held_elsewhere_;
  bool refuse_temp_ = false;
  int temp_serial_ = 0;
};

}  // namespace quentar::tables::testing

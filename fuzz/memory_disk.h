// OS services over files held in memory, for the fuzzer: one folder, exclusive holds, temporary
// files, a fixed clock, and a capacity past which writes fail as on a full disk (code 112), so an
// input can never make the engine's files grow without bound.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/services.h"

namespace quentar::fuzz {

class MemoryDisk final : public os::Services {
 public:
  explicit MemoryDisk(std::size_t capacity) : capacity_(capacity) {}

  void put(const std::string& name, std::string bytes);
  // The file's bytes, or nullptr when it does not exist.
  const std::string* get(const std::string& name) const;
  // Files still held open.
  std::size_t held() const;
  std::vector<std::string> names() const;

  os::IoStatus open_exclusive(const std::string& path, std::unique_ptr<os::File>& out) override;
  std::optional<std::string> find(const std::string& folder, const std::string& name) override;
  os::IoStatus create_temp(os::TempFile& out) override;
  os::IoStatus remove(const std::string& path) override;
  os::IoStatus write_file(const std::string& path, std::span<const std::uint8_t> data,
                          bool append) override;
  void empty_if_exists(const std::string& path) override;
  os::LocalDateTime now() override { return {2026, 3, 14, 10, 20, 30}; }
  os::HostFacts host_facts() override { return {}; }
  void message_box(const std::string&, const std::string&) override {}

  struct Node {
    std::string bytes;
    bool held = false;
  };

 private:
  friend class DiskFile;
  // Whether growing a file by grow bytes still fits the capacity.
  bool fits(std::size_t grow) const;

  std::size_t capacity_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  int temp_serial_ = 0;
};

}  // namespace quentar::fuzz

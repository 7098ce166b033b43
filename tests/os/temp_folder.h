// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace quentar::os::testing {

// Made on construction and removed with all its contents on destruction. It cannot be copied, so
// only one owner ever removes the folder.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    // Two random_device draws make the name hard to collide with another run's folder.
    path_ = std::filesystem::temp_directory_path() /
            ("quentar-os-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  // Errors are swallowed, so the destructor never throws. Adding owner rights on the folder first
  // lets remove_all get into it after a test has changed its mode.
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Creates name holding contents; returns its path.
  std::string write(const std::string& name, const std::string& contents) const {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path_ / name, std::ios::binary) << contents;
    return file(name);
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    // Returns the whole file as bytes, or "" when the file cannot be opened.
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quentar::os::testing

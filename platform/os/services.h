// Operating-system services: files, exclusive holds, temporary files, clock, host facts and the
// system message box. Layers above reach the system only through this interface; the posix/ and
// windows/ folders implement it, and FaultInjectingServices wraps either for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quentar::os {

// A Windows system error code (2 not found, 5 access denied, 32 sharing violation, 112 disk
// full, ...); 0 when the system gave none, as for a short read at end of file.
using OsCode = std::uint32_t;

struct IoStatus {
  bool ok = true;
  OsCode code = 0;

  static IoStatus success() { return {}; }
  static IoStatus failure(OsCode code) { return {false, code}; }
  explicit operator bool() const { return ok; }
};

// An open file. Every call reaches the system before it returns (no buffering of our own).
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Reads up to out.size() bytes at offset; got < out.size() only at end of file.
  virtual IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) = 0;
  // Writes all of data at offset, or fails with the system's code (112 for a full disk).
  virtual IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
  // Cuts or extends the file to size bytes.
  virtual IoStatus truncate(std::uint64_t size) = 0;
  virtual IoStatus size(std::uint64_t& out) = 0;
  // Makes the written bytes durable on disk.
  virtual IoStatus flush() = 0;
  // Releases the hold and the handle; later calls fail with code 6.
  virtual IoStatus close() = 0;
};

struct TempFile {
  std::unique_ptr<File> file;
  std::string path;
};

struct LocalDateTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

// Facts about the machine for the error log. None of them is secret.
struct HostFacts {
  std::string executable;       // full path of the running program
  std::string host_name;
  std::uint64_t free_memory_kb = 0;
  std::string drive;            // "C:"; empty where the system has no drive letters
  std::string working_folder;   // full path
  std::string system_name;      // operating system and version
};

class Services {
 public:
  Services() = default;
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;
  virtual ~Services() = default;

  // Opens an existing file for reading and writing, held so that no other opener is admitted.
  // Missing: 2. Held by another process, or not writable (read-only): 32.
  virtual IoStatus open_exclusive(const std::string& path, std::unique_ptr<File>& out) = 0;
  // The path under which name exists in folder ("" is the working folder): the exact name when it
  // exists, else the first ASCII case-insensitive match in byte order; nullopt when none exists.
  // When the exact name cannot be looked up for another reason than its absence, the exact path,
  // so that the open reports the system's code.
  virtual std::optional<std::string> find(const std::string& folder, const std::string& name) = 0;
  // Creates a file with a new unique name in the system's temporary folder ($TMPDIR when it is a
  // writable folder, else /tmp; GetTempPathW on Windows), owner-only, held exclusively. The caller
  // removes it.
  virtual IoStatus create_temp(TempFile& out) = 0;
  virtual IoStatus remove(const std::string& path) = 0;
  // Writes data to path: the file is created anew (append false) or appended to (append true).
  virtual IoStatus write_file(const std::string& path, std::span<const std::uint8_t> data,
                              bool append) = 0;
  // Empties path when it exists; does nothing otherwise.
  virtual void empty_if_exists(const std::string& path) = 0;
  virtual LocalDateTime now() = 0;
  virtual HostFacts host_facts() = 0;
  // Shows the system's message box and returns when it is closed; does nothing where there is none.
  virtual void message_box(const std::string& caption, const std::string& text) = 0;
};

// The services of this process: the platform's own unless a test build installed others.
Services& services();
void install_services(Services* replacement);  // nullptr restores the platform's own
// The platform's own services (posix or windows), for wrappers that forward to them.
Services& platform_services();

}  // namespace quentar::os

// Measures the purge on large tables: "k205" and "k206" of N records each (every third already
// marked, "k206" with an ".fpt" memo file), run off-screen as a process. Beside it, one streaming
// pass over the same files (read once, kept records and kept memo values written once, large
// buffers, the files flushed to disk at the end as the purge's close does) as the floor that the
// purge is compared with; beside it the same pass without the flush.
//
//   purge_bench QUENTAR_EXECUTABLE [RECORDS ...]     (default: 500000 2000000)
//   purge_bench --make FOLDER RECORDS                 only writes the tables (for profiling)
//   purge_bench --run QUENTAR FOLDER                  one purge; prints seconds and peak KiB
//
// The purge runs from a fresh "--run" process: a child forked from this large one would carry
// this process's memory into its peak.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tools/tablegen/table_builder.h"

namespace {

namespace fs = std::filesystem;
using quentar::tablegen::FieldSpec;
using quentar::tablegen::MemoKind;
using quentar::tablegen::TableBuilder;

constexpr std::size_t kChunk = 1 << 20;
constexpr int kRuns = 3;

// Writes name.dbf (and its memo file) with count records, streaming the records.
void generate(const fs::path& folder, const std::string& name, std::size_t count, bool memo) {
  std::vector<FieldSpec> fields = {{"CODE", 'N', 10, 0}, {"NAME", 'C', 30, 0}, {"DATE", 'D', 8, 0}};
  if (memo) fields.push_back({"NOTES", 'M', 10, 0});
  TableBuilder table(memo ? 0xF5 : 0x03, fields);
  if (memo) table.memo(MemoKind::Fpt, 64);
  std::ofstream out(folder / (name + ".dbf"), std::ios::binary | std::ios::trunc);
  const std::string header = table.header_bytes(static_cast<std::uint32_t>(count));
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::string buffer;
  for (std::size_t n = 1; n <= count; ++n) {
    std::vector<std::string> values = {std::to_string(n), "name of record " + std::to_string(n),
                                       "20240101"};
    if (memo) values.push_back(n % 2 ? "notes for record " + std::to_string(n) : "");
    buffer += table.record_bytes(n % 3 == 0 ? '*' : ' ', values);
    if (buffer.size() >= kChunk) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  buffer += '\x1A';
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  if (memo) {
    const std::string bytes = table.memo_bytes();
    std::ofstream(folder / (name + ".fpt"), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

struct Measure {
  double seconds = 0;
  long peak_kb = 0;
};

Measure launch_purge(const fs::path& program, const fs::path& folder) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no terminal: the off-screen console
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "quentar failed (status %d)\n", status);
    std::exit(1);
  }
  return m;
}

std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t be32(const unsigned char* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Reads a file forward through a large window: values referred to in ascending order cost one
// read call a window.
class ForwardReader {
 public:
  explicit ForwardReader(int fd) : fd_(fd), window_(kChunk) {}
  // The bytes [at, at + n); n must not exceed the window.
  const unsigned char* at(std::uint64_t offset, std::size_t n) {
    if (offset < start_ || offset + n > start_ + filled_) {
      start_ = offset;
      const ssize_t got = pread(fd_, window_.data(), window_.size(), static_cast<off_t>(offset));
      filled_ = got > 0 ? static_cast<std::size_t>(got) : 0;
      if (filled_ < n) std::exit(1);
    }
    return window_.data() + (offset - start_);
  }

 private:
  int fd_;
  std::vector<unsigned char> window_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

// Appends to a file through a large buffer.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd, std::uint64_t at) : fd_(fd), at_(at) {}
  ~BufferedWriter() { flush(); }
  void write(const unsigned char* data, std::size_t n) {
    buffer_.insert(buffer_.end(), data, data + n);
    if (buffer_.size() >= kChunk) flush();
  }
  void zeros(std::size_t n) { buffer_.insert(buffer_.end(), n, 0); }
  void flush() {
    if (buffer_.empty()) return;
    if (pwrite(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(at_)) != static_cast<ssize_t>(buffer_.size())) std::exit(1);
    at_ += buffer_.size();
    buffer_.clear();
  }

 private:
  int fd_;
  std::uint64_t at_;
  std::vector<unsigned char> buffer_;
};

// The floor: one sequential read of the table, the kept records written once behind the read
// position, the file cut; for a memo table every kept value read and written once (through large
// buffers) to a new file, which is then copied back. With flush, the files are flushed to disk
// at the end, as the purge's close does.
void streaming_pass(const fs::path& dbf, std::uint32_t bound, const fs::path* memo, bool flush) {
  constexpr std::uint64_t kBlock = 64;
  const int fd = open(dbf.c_str(), O_RDWR);
  unsigned char header[32];
  if (pread(fd, header, 32, 0) != 32) std::exit(1);
  const std::uint16_t header_length = le16(header + 8);
  const std::uint16_t record_length = le16(header + 10);
  const std::uint32_t count = le32(header + 4);
  int memo_fd = -1, temp_fd = -1;
  std::optional<ForwardReader> values;
  std::optional<BufferedWriter> temp;
  std::uint64_t temp_size = 512;
  if (memo != nullptr) {
    memo_fd = open(memo->c_str(), O_RDWR);
    temp_fd = open((memo->string() + ".tmp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    values.emplace(memo_fd);
    temp.emplace(temp_fd, 0);
    temp->zeros(512);
  }
  std::vector<unsigned char> in(kChunk / record_length * record_length), out;
  out.reserve(in.size());
  std::uint64_t read_at = header_length, write_at = header_length;
  std::uint32_t recno = 0, kept = 0;
  while (recno < count) {
    const ssize_t got = pread(fd, in.data(), in.size(), static_cast<off_t>(read_at));
    if (got <= 0) break;
    read_at += static_cast<std::uint64_t>(got);
    out.clear();
    for (ssize_t at = 0; at + record_length <= got; at += record_length) {
      ++recno;
      unsigned char* record = in.data() + at;
      if (recno <= bound || record[0] == '*') continue;
      if (memo != nullptr) {
        unsigned char* ref = record + record_length - 10;
        const long block = std::strtol(std::string(ref, ref + 10).c_str(), nullptr, 10);
        if (block > 0) {
          const std::uint64_t from = static_cast<std::uint64_t>(block) * kBlock;
          const std::size_t length = 8 + be32(values->at(from, 8) + 4);
          const std::uint64_t aligned = (temp_size + kBlock - 1) / kBlock * kBlock;
          temp->zeros(aligned - temp_size);
          temp->write(values->at(from, length), length);
          const std::string digits = std::to_string(aligned / kBlock);
          std::memset(ref, ' ', 10);
          std::memcpy(ref + 10 - digits.size(), digits.data(), digits.size());
          temp_size = aligned + length;
        }
      }
      out.insert(out.end(), record, record + record_length);
      ++kept;
    }
    if (!out.empty() && pwrite(fd, out.data(), out.size(), static_cast<off_t>(write_at)) < 0) std::exit(1);
    write_at += out.size();
  }
  const unsigned char eof = 0x1A;
  if (pwrite(fd, &eof, 1, static_cast<off_t>(write_at)) != 1 || ftruncate(fd, static_cast<off_t>(write_at + 1)) != 0) std::exit(1);
  std::memcpy(header + 4, &kept, 4);
  if (pwrite(fd, header, 32, 0) != 32) std::exit(1);
  if (flush && fsync(fd) != 0) std::exit(1);
  close(fd);
  if (memo != nullptr) {
    temp->flush();
    unsigned char memo_header[8] = {0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(kBlock)};
    const std::uint64_t next_free = (temp_size + kBlock - 1) / kBlock;
    for (int i = 0; i < 4; ++i) memo_header[i] = static_cast<unsigned char>(next_free >> (24 - 8 * i));
    if (pwrite(temp_fd, memo_header, 8, 0) != 8) std::exit(1);
    std::vector<unsigned char> buffer(kChunk);
    for (std::uint64_t at = 0; at < temp_size;) {
      const ssize_t got = pread(temp_fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
      if (got <= 0 || pwrite(memo_fd, buffer.data(), static_cast<std::size_t>(got), static_cast<off_t>(at)) != got) std::exit(1);
      at += static_cast<std::uint64_t>(got);
    }
    if (ftruncate(memo_fd, static_cast<off_t>(temp_size)) != 0) std::exit(1);
    if (flush && fsync(memo_fd) != 0) std::exit(1);
    close(memo_fd);
    close(temp_fd);
    fs::remove(memo->string() + ".tmp");
  }
}

// Whether two files hold the same bytes from offset on.
bool same_from(const fs::path& a, const fs::path& b, std::size_t offset) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  const std::string ba((std::istreambuf_iterator<char>(fa)), std::istreambuf_iterator<char>());
  const std::string bb((std::istreambuf_iterator<char>(fb)), std::istreambuf_iterator<char>());
  return ba.size() == bb.size() && ba.compare(offset, std::string::npos, bb, offset, std::string::npos) == 0;
}

// Runs "--run" in a new process of this program and reads its figures.
Measure run_purge(const fs::path& program, const fs::path& folder) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command =
      "'" + self + "' --run '" + program.string() + "' '" + folder.string() + "'";
  FILE* launcher = popen(command.c_str(), "r");
  Measure m;
  if (launcher == nullptr || std::fscanf(launcher, "%lf %ld", &m.seconds, &m.peak_kb) != 2) {
    std::fprintf(stderr, "the purge could not be measured\n");
    std::exit(1);
  }
  pclose(launcher);
  return m;
}

// A fresh copy of the tables, written back to disk so that a flush in the measured run waits
// only for what that run wrote.
void copy_tables(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) fs::copy_file(entry.path(), to / entry.path().filename());
  sync();
}

// Seconds of one streaming pass over fresh copies of the tables in pristine.
double time_floor(const fs::path& pristine, const fs::path& work, bool flush) {
  copy_tables(pristine, work);
  const auto start = std::chrono::steady_clock::now();
  streaming_pass(work / "k205.dbf", 11452, nullptr, flush);
  const fs::path memo = work / "k206.fpt";
  streaming_pass(work / "k206.dbf", 39897, &memo, flush);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: purge_bench QUENTAR [RECORDS ...]\n");
    return 2;
  }
  if (std::string(argv[1]) == "--make" && argc == 4) {
    fs::create_directories(argv[2]);
    generate(argv[2], "k205", std::stoul(argv[3]), false);
    generate(argv[2], "k206", std::stoul(argv[3]), true);
    return 0;
  }
  if (std::string(argv[1]) == "--run" && argc == 4) {
    const Measure m = launch_purge(argv[2], argv[3]);
    std::printf("%.6f %ld\n", m.seconds, m.peak_kb);
    return 0;
  }
  const fs::path program = fs::absolute(argv[1]);
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {500000, 2000000};

  const fs::path base = fs::temp_directory_path() / ("quentar-bench-" + std::to_string(getpid()));
  // "stream s" ends with the files flushed to disk, as the purge's close does (HARDCOMMIT);
  // "unflushed s" is the same pass without the flush.
  std::printf("%-10s %9s %11s %9s %10s %7s %12s %7s\n", "records", "purge s", "records/s",
              "peak MiB", "stream s", "ratio", "unflushed s", "ratio");
  for (std::size_t records : sizes) {
    const fs::path pristine = base / "pristine", work = base / "work";
    fs::create_directories(pristine);
    generate(pristine, "k205", records, false);
    generate(pristine, "k206", records, true);

    // The best of kRuns runs of each: the flushes wait for the disk, whose speed varies.
    Measure purge;
    const fs::path purged = base / "purged";
    double unflushed = 0, stream = 0;
    for (int run = 0; run < kRuns; ++run) {
      copy_tables(pristine, work);
      const Measure m = run_purge(program, work);
      if (run == 0 || m.seconds < purge.seconds) purge.seconds = m.seconds;
      purge.peak_kb = std::max(purge.peak_kb, m.peak_kb);
      fs::remove_all(purged);
      fs::rename(work, purged);
      const double u = time_floor(pristine, work, false);
      const double f = time_floor(pristine, work, true);
      unflushed = run == 0 ? u : std::min(unflushed, u);
      stream = run == 0 ? f : std::min(stream, f);
    }

    // Both must leave the same records and memo values (the floor leaves the header's date).
    for (const char* file : {"k205.dbf", "k206.dbf", "k206.fpt"}) {
      if (!same_from(purged / file, work / file, file[5] == 'f' ? 0 : 4)) {
        std::fprintf(stderr, "the floor and the purge disagree on %s\n", file);
      }
    }
    std::printf("%-10zu %9.3f %11.0f %9.1f %10.3f %7.2f %12.3f %7.2f\n", records, purge.seconds,
                2.0 * static_cast<double>(records) / purge.seconds,
                static_cast<double>(purge.peak_kb) / 1024.0, stream, purge.seconds / stream,
                unflushed, purge.seconds / unflushed);
    std::fflush(stdout);
    fs::remove_all(base);
  }
  return 0;
}

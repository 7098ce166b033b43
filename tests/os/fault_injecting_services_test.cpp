// FaultInjectingServices over the platform's own services, on real files.
#include "platform/os/fault_injecting_services.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace quentar::os {
namespace {

using testing::TempFolder;
using Kind = FaultInjectingServices::Kind;
using Mode = FaultInjectingServices::Mode;
using Fault = FaultInjectingServices::Fault;

// Views the characters of text as raw bytes without copying. The span is valid only while text's
// storage lives, which holds here because every caller passes a literal.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each test starts with the ten-byte file "0123456789" already opened through the injecting
// services. That open happens before any fault is armed.
class FaultInjectingServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = folder.write("t.bin", "0123456789");
    ASSERT_TRUE(inject.open_exclusive(path, file));
    // Without this reset the open made just above would already count as call 1 of kind kOpen, and
    // a test arming "open, nth 1" would strike the wrong call.
    inject.reset_counts();
  }

  TempFolder folder;
  // Wraps the real platform services, so every call that is not struck reaches the real file in
  // the folder.
  FaultInjectingServices inject{platform_services()};
  std::string path;
  std::unique_ptr<File> file;
};

TEST_F(FaultInjectingServicesTest, FailsExactlyTheNthCallOfItsKindAndCountsEveryCall) {
  // Arms the second write call of this fixture to fail with code 29. The read below must not move
  // this count.
  inject.arm({Kind::kWrite, 2, Mode::kError, 29});
  std::uint8_t buffer[4];
  std::size_t got = 0;
  EXPECT_TRUE(file->read_at(0, buffer, got));  // another kind: not counted as a write
  EXPECT_TRUE(file->write_at(0, bytes("a")));
  EXPECT_FALSE(inject.fired());
  // This is the second write, the armed one: it fails with 29 and puts nothing in the file.
  const IoStatus second = file->write_at(1, bytes("b"));
  EXPECT_FALSE(second);
  EXPECT_EQ(second.code, 29u);
  EXPECT_TRUE(inject.fired());
  EXPECT_TRUE(file->write_at(2, bytes("c")));  // it strikes once
  // All three write attempts are counted, the failed one included, and counting goes on after the
  // fault has fired.
  EXPECT_EQ(inject.count(Kind::kWrite), 3u);
  EXPECT_EQ(inject.count(Kind::kRead), 1u);
  ASSERT_TRUE(file->close());
  // Offsets 0 and 2 took "a" and "c", while offset 1 keeps its original "1".
  EXPECT_EQ(folder.read("t.bin"), "a1c3456789");  // the failed write wrote nothing
}

TEST_F(FaultInjectingServicesTest, EveryKindCanBeMadeToFail) {
  std::uint8_t buffer[4];
  std::size_t got = 0;
  std::uint64_t size = 0;
  // Each case is run as the first call of its kind after a reset, so arming nth 1 strikes exactly
  // that call. Close comes last because it ends the fixture's file for every later case.
  const struct {
    Kind kind;
    std::function<IoStatus()> call;
  } cases[] = {
      {Kind::kOpen, [&] { std::unique_ptr<File> f; return inject.open_exclusive(path, f); }},
      {Kind::kRead, [&] { return file->read_at(0, buffer, got); }},
      {Kind::kWrite, [&] { return file->write_at(0, bytes("x")); }},
      {Kind::kWrite, [&] { return inject.write_file(folder.file("log"), bytes("x"), false); }},
      {Kind::kTruncate, [&] { return file->truncate(1); }},
      {Kind::kFlush, [&] { return file->flush(); }},
      {Kind::kSize, [&] { return file->size(size); }},
      {Kind::kCreateTemp, [&] { TempFile t; return inject.create_temp(t); }},
      {Kind::kClose, [&] { return file->close(); }},  // last: the file is gone afterwards
  };
  for (const auto& c : cases) {
    inject.reset_counts();
    inject.arm({c.kind, 1, Mode::kError, 87});
    const IoStatus status = c.call();
    EXPECT_FALSE(status) << static_cast<int>(c.kind);
    EXPECT_EQ(status.code, 87u) << static_cast<int>(c.kind);
    EXPECT_EQ(inject.count(c.kind), 1u) << static_cast<int>(c.kind);
  }
  // The close that failed still let go of the file.
  std::unique_ptr<File> again;
  // Goes to the platform services directly, past the injector. The open succeeds only if the
  // failed close released its hold on the file.
  EXPECT_TRUE(platform_services().open_exclusive(path, again));
}

TEST_F(FaultInjectingServicesTest, ShortReadReportsSuccessWithFewerBytes) {
  // A short read carries no error code; the call must still report success.
  inject.arm({Kind::kRead, 1, Mode::kShortRead, 0});
  std::uint8_t buffer[10];
  std::size_t got = 0;
  ASSERT_TRUE(file->read_at(0, buffer, got));
  // Ten bytes were asked for and five were delivered, from the start of the file.
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "01234");
}

TEST_F(FaultInjectingServicesTest, ShortWriteWritesPartThenReportsDiskFull) {
  inject.arm({Kind::kWrite, 1, Mode::kShortWrite, 0});
  // Of the eight bytes "abcdefgh", only "abcd" reaches the file before 112 is reported.
  const IoStatus status = file->write_at(0, bytes("abcdefgh"));
  EXPECT_FALSE(status);
  EXPECT_EQ(status.code, 112u);
  ASSERT_TRUE(file->close());
  EXPECT_EQ(folder.read("t.bin"), "abcd456789");

  // The reset comes after the arm and keeps the armed fault. It only zeroes the counts, so nth 1
  // means the next write, the write_file below.
  inject.arm({Kind::kWrite, 1, Mode::kShortWrite, 0});
  inject.reset_counts();
  EXPECT_EQ(inject.write_file(folder.file("error.log"), bytes("123456"), false).code, 112u);
  // Of six bytes asked, three are written before the failure.
  EXPECT_EQ(folder.read("error.log"), "123");
}

// The shape of a sweep: count the injection points of a run, then fail each one in turn.
TEST_F(FaultInjectingServicesTest, SweepFailsEachCountedCallInTurn) {
  // Stops at the first failed write, so the writes after a struck one are never attempted.
  auto run = [&]() -> std::uint64_t {  // returns the number of the write that failed, or 0
    for (std::uint64_t i = 1; i <= 3; ++i) {
      if (!file->write_at(i, bytes("w"))) return i;
    }
    return 0;
  };
  EXPECT_EQ(run(), 0u);
  // No fault is armed in this first pass, so the count of writes is the number of points a sweep
  // must strike.
  const std::uint64_t points = inject.count(Kind::kWrite);
  ASSERT_EQ(points, 3u);
  // Striking write n makes run return n, which shows that writes 1 to n-1 succeeded and the run
  // stopped there.
  for (std::uint64_t n = 1; n <= points; ++n) {
    inject.reset_counts();
    inject.arm({Kind::kWrite, n, Mode::kError, 112});
    EXPECT_EQ(run(), n);
  }
}

TEST_F(FaultInjectingServicesTest, FilesOutliveTheServicesThatMadeThem) {
  // Held in a unique_ptr so the services can be destroyed while the temp file they made is still
  // open.
  auto local = std::make_unique<FaultInjectingServices>(platform_services());
  TempFile temp;
  ASSERT_TRUE(local->create_temp(temp));
  local.reset();
  // The file handle must keep working on its own after its services are gone.
  EXPECT_TRUE(temp.file->write_at(0, bytes("still here")));
  ASSERT_TRUE(temp.file->close());
  // Removes the temp file so it does not stay behind in the system temp folder.
  EXPECT_TRUE(platform_services().remove(temp.path));
}

// Text has the form kind:nth:last, where last is "short" or a nonzero decimal code. Parsing is
// strict: lowercase kind names only, no trailing characters, and nth counts from 1.
TEST(ParseFault, ReadsKindNthAndMode) {
  const struct {
    const char* text;
    std::optional<Fault> fault;
  } cases[] = {
      {"write:3:short", Fault{Kind::kWrite, 3, Mode::kShortWrite, 112}},
      {"read:1:short", Fault{Kind::kRead, 1, Mode::kShortRead, 31}},
      {"open:2:32", Fault{Kind::kOpen, 2, Mode::kError, 32}},
      {"create_temp:1:80", Fault{Kind::kCreateTemp, 1, Mode::kError, 80}},
      {"truncate:7:29", Fault{Kind::kTruncate, 7, Mode::kError, 29}},
      {"flush:1:29", Fault{Kind::kFlush, 1, Mode::kError, 29}},
      {"close:1:6", Fault{Kind::kClose, 1, Mode::kError, 6}},
      {"size:4:30", Fault{Kind::kSize, 4, Mode::kError, 30}},
      {"write:0:short", std::nullopt},  // nth counts from 1
      {"flush:1:short", std::nullopt},  // short only for read and write
      {"write:3", std::nullopt},
      {"write:3:", std::nullopt},
      {"write:3:0", std::nullopt},
      {"write:x:112", std::nullopt},
      {"write:3:112x", std::nullopt},
      {"Write:3:112", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_fault(c.text);
    ASSERT_EQ(parsed.has_value(), c.fault.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, c.fault->kind) << c.text;
    EXPECT_EQ(parsed->nth, c.fault->nth) << c.text;
    EXPECT_EQ(parsed->mode, c.fault->mode) << c.text;
    // A short read carries no code, so the 31 in the read case's table row is never compared.
    if (parsed->mode != Mode::kShortRead) {
      EXPECT_EQ(parsed->code, c.fault->code) << c.text;
    }
  }
}

}  // namespace
}  // namespace quentar::os

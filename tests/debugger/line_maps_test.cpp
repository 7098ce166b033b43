// Line maps: what the hook takes from a line-map function's result and how maps of one module merge.
#include <gtest/gtest.h>

#include "platform/debugger/line_maps.h"

namespace quentar::debugger {
namespace {

vm::Value entry(std::string module, vm::Value first, std::string bitmap) {
  return vm::Value::array({vm::Value::string(std::move(module)), std::move(first),
                           vm::Value::string(std::move(bitmap))});
}

TEST(LineMaps, FolderPartsDroppedSameModuleMergedAlignedOnFirstLinesOthersAppended) {
  LineMaps maps;
  maps.take(vm::Value::array({entry("QUENTAR", vm::Value::integer(8), std::string("\x01\x80", 2)),
                              entry("lib/OTHER", vm::Value::integer(0), "\x01")}));
  // A later map of QUENTAR that starts lower: its byte 1 meets the kept map's byte 0.
  maps.take(vm::Value::array({entry("C:\\src\\QUENTAR", vm::Value::number(0), std::string("\x02\x04\x00\x10", 4))}));

  ASSERT_EQ(maps.all().size(), 2u);
  EXPECT_EQ(maps.all()[0].module, "QUENTAR");
  EXPECT_EQ(maps.all()[0].first_line, 0);
  EXPECT_EQ(maps.all()[0].bitmap, std::string("\x02\x05\x80\x10", 4));
  EXPECT_EQ(maps.all()[1].module, "OTHER");

  // The lines of the merged map: 1 (new), 8 (kept), 10 (new), 23 (kept), 28 (new).
  std::vector<int> lines;
  for (int line = 0; line < 40; ++line) {
    if (maps.valid_stop_line("QUENTAR", static_cast<std::uint16_t>(line))) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<int>{1, 8, 10, 23, 28}));
}

TEST(LineMaps, ElementsOfAnotherShapeAreSkippedAndTheRestTaken) {
  LineMaps maps;
  maps.take(vm::Value::array({
      vm::Value::string("not an element"),
      vm::Value::array({vm::Value::string("SHORT"), vm::Value::integer(0)}),
      entry("NEGATIVE", vm::Value::integer(-8), "\x01"),
      entry("HUGE", vm::Value::number(1e12), "\x01"),
      entry("FRACTION", vm::Value::number(8.5), "\x01"),
      vm::Value::array({vm::Value::integer(1), vm::Value::integer(0), vm::Value::string("\x01")}),
      entry("GOOD", vm::Value::integer(16), "\x01"),
  }));
  maps.take(vm::Value::string("no array at all"));
  ASSERT_EQ(maps.all().size(), 1u);
  EXPECT_EQ(maps.all()[0].module, "GOOD");
  EXPECT_TRUE(maps.valid_stop_line("good", 16));
  EXPECT_FALSE(maps.valid_stop_line("good", 15));  // below the first line
  EXPECT_FALSE(maps.valid_stop_line("good", 24));  // beyond the bitmap
  EXPECT_FALSE(maps.valid_stop_line("NEGATIVE", 0));
}

}  // namespace
}  // namespace quentar::debugger

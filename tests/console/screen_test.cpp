// The screen operations and line output on the off-screen console.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>
#include <fstream>
#include <sstream>

#include "platform/console/screen.h"
#include "tests/console/console_fixture.h"

namespace quentar::console::testing {
namespace {

class ScreenTest : public ConsoleTest {
 protected:
  // Every test in this fixture starts on a 25-row, 20-column off-screen console. The tests that
  // need another size reopen it.
  void SetUp() override {
    ConsoleTest::SetUp();
    console::open_offscreen(25, 20);
  }
};

TEST_F(ScreenTest, ScrollBlanksEveryCellInTheCurrentColourAndKeepsTheCursor) {
  // Text is put in the first and the last cell in a colour other than the standard one, so the
  // scroll must overwrite both.
  console::write_at({0, 0}, "old text", 0x4F);
  console::write_at({24, 19}, "x", 0x4F);
  set(settings::kColor, str("W+/B,N/W"));
  call(ops::setpos, {num(3), num(4)});
  // A scroll with no arguments blanks the whole screen in the standard colour in use, and the
  // cursor set by setpos stays where it is.
  call(ops::scroll);
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 20; ++col) ASSERT_EQ(console::cell(row, col), (Cell{U' ', 0x1F}));
  }
  EXPECT_EQ(console::cursor(), (Position{3, 4}));
  // The colour in use follows every later change of the setting.
  set(settings::kColor, str("W/N"));
  // devout takes the colour in use when it writes, not the one in use at the last scroll.
  call(ops::devout, {str("a")});
  EXPECT_EQ(console::cell(3, 4), (Cell{U'a', kWhiteOnBlack}));
}

// devpos puts the cursor at column 10 of a 20-column row, which leaves room for 10 of the 11
// characters. The cursor still moves on by 11, to column 21, past the edge.
TEST_F(ScreenTest, DevoutCutsAtTheRightEdgeAndMovesTheCursorByTheFullLength) {
  call(ops::scroll);
  call(ops::devpos, {num(10), num(10)});
  call(ops::devout, {str("Espere, ...")});
  EXPECT_EQ(row_text(10, 10, 10), "Espere, ..");
  EXPECT_EQ(console::cell(10, 10).colour, kWhiteOnBlack);
  EXPECT_EQ(row_text(11, 0, 20), std::string(20, ' '));  // nothing goes on to the next row
  EXPECT_EQ(console::cursor(), (Position{10, 21}));
}

// devout puts CR, LF, BEL and BS into cells like any other character, so seven characters move the
// cursor to column 7.
TEST_F(ScreenTest, DevoutStoresControlCharactersUnchanged) {
  call(ops::devpos, {num(2), num(0)});
  call(ops::devout, {str("a\r\nb\a\bc")});
  const std::u32string expected = U"a\r\nb\a\bc";
  for (int col = 0; col < 7; ++col) EXPECT_EQ(console::cell(2, col).ch, expected[static_cast<std::size_t>(col)]);
  EXPECT_EQ(console::cursor(), (Position{2, 7}));
}

// Four starting places lie off the screen: row 25, which is one past the last row, row -1, column
// -3 and column 25. Only column -3 shows text: "abc" falls left of the edge and "def" lands in
// columns 0 to 2. In every case the cursor moves on 6 from where devpos put it.
TEST_F(ScreenTest, DevoutOutsideTheScreenWritesNothingButStillMovesTheCursor) {
  const struct {
    int row, col;
    std::string visible;  // what row 0 shows afterwards
    Position cursor;
  } cases[] = {
      {25, 0, std::string(20, ' '), {25, 6}},
      {-1, 3, std::string(20, ' '), {-1, 9}},
      {0, -3, "def" + std::string(17, ' '), {0, 3}},
      {0, 25, std::string(20, ' '), {0, 31}},
  };
  for (const auto& c : cases) {
    // Each case begins on a blank screen, so text left by an earlier case cannot show.
    call(ops::scroll);
    call(ops::devpos, {num(c.row), num(c.col)});
    call(ops::devout, {str("abcdef")});
    EXPECT_EQ(row_text(0, 0, 20), c.visible) << c.row << "," << c.col;
    EXPECT_EQ(row_text(24, 0, 20), std::string(20, ' ')) << c.row << "," << c.col;
    EXPECT_EQ(console::cursor(), c.cursor) << c.row << "," << c.col;
  }
}

// A string, a missing second number or a logical makes the call do nothing, so the cursor stays at
// (5, 6). Numbers are cut toward zero: 2.9 becomes 2 and -1.5 becomes -1.
TEST_F(ScreenTest, SetposAndDevposNeedTwoNumbers) {
  call(ops::setpos, {num(5), num(6)});
  call(ops::setpos, {str("1"), num(2)});
  call(ops::setpos, {num(1)});
  call(ops::devpos, {num(1), vm::Value::logical(true)});
  EXPECT_EQ(console::cursor(), (Position{5, 6}));
  call(ops::setpos, {vm::Value::number(2.9), vm::Value::number(-1.5)});
  EXPECT_EQ(console::cursor(), (Position{2, -1}));
  call(ops::setpos, {num(300), num(-40)});  // outside the screen: stored unchanged
  EXPECT_EQ(console::cursor(), (Position{300, -40}));
}

// Coordinates are held within ±1,000,000,000. 1,000,000,001 becomes 1,000,000,000, -5,000,000,000
// becomes -1,000,000,000, and the limit itself passes unchanged.
TEST_F(ScreenTest, DevposTakesAnyTwoNumbersKeptWithinTheLimit) {
  const struct {
    vm::Value row, col;
    Position cursor;
  } cases[] = {
      {num(3), num(4), {3, 4}},
      {num(-2), num(1'000'000'000), {-2, 1'000'000'000}},
      {num(1'000'000'001), num(-5'000'000'000), {1'000'000'000, -1'000'000'000}},
      {vm::Value::number(2.9), num(7), {2, 7}},
      {num(5), vm::Value::number(-1.5), {5, -1}},
  };
  for (const auto& c : cases) {
    call(ops::devpos, {c.row, c.col});
    EXPECT_EQ(console::cursor(), c.cursor);
  }
}

// A progress line written again and again at the same place: every text whole, the cursor after it.
TEST_F(ScreenTest, DevoutRewritingAProgressLineInPlaceShowsEachTextWhole) {
  // Each step writes at (1, 2) and reads back as many columns as shown holds. A shorter text
  // leaves the tail of the one before it, so "ab" over "lendo..:       11" shows "abndo..:
  // 11". The UTF-8 é counts as one character, so that text is 16 long and the stale '0' of the
  // earlier "10" shows after it.
  const struct {
    std::string_view text;
    std::string shown;  // row 1 from column 2
    int length;         // in characters
  } steps[] = {
      {"lendo..:        1", "lendo..:        1", 17},
      {"lendo..:        2", "lendo..:        2", 17},
      {"lendo..:       10", "lendo..:       10", 17},
      {"lendo..:       10", "lendo..:       10", 17},
      {"lendo..:      \xc3\xa9x", "lendo..:      ?x0", 16},  // not ASCII where it differs
      {"lendo..:       11", "lendo..:       11", 17},
      {"ab", "abndo..:       11", 2},
  };
  for (const auto& step : steps) {
    call(ops::devpos, {num(1), num(2)});
    call(ops::devout, {str(std::string(step.text))});
    std::string shown = row_text(1, 2, static_cast<int>(step.shown.size()));
    // The é cell reads back as the single byte 0xE9. It is turned into '?' so that the expected
    // text stays ASCII.
    std::replace(shown.begin(), shown.end(), '\xe9', '?');  // U+00E9, one cell
    EXPECT_EQ(shown, step.shown) << step.text;
    EXPECT_EQ(console::cursor(), (Position{1, 2 + step.length})) << step.text;
  }
}

// A second argument is a colour spec, and W+/R gives 0x4F. Values other than strings are shown as
// text: the date as "01/01/2000" and -42 right-aligned in ten columns.
TEST_F(ScreenTest, DevoutTakesAColourAndShowsOtherValuesAsText) {
  call(ops::devpos, {num(0), num(0)});
  call(ops::devout, {str("x"), str("W+/R")});
  EXPECT_EQ(console::cell(0, 0), (Cell{U'x', 0x4F}));
  call(ops::devpos, {num(1), num(0)});
  call(ops::devout, {vm::Value::date(vm::Date{2451545})});
  EXPECT_EQ(row_text(1, 0, 10), "01/01/2000");
  call(ops::devpos, {num(2), num(0)});
  call(ops::devout, {num(-42)});
  EXPECT_EQ(row_text(2, 0, 10), "       -42");
}

TEST(ColourTest, ParsesTheStandardColourOfAColourSetting) {
  const struct {
    const char* spec;
    Colour colour;
  } cases[] = {
      {"W/N", 0x07},     {"W+/R", 0x4F},  {"W+/B", 0x1F},      {"N/W", 0x70},  {"w+/r", 0x4F},
      {"GR+/B", 0x1E},   {"BG/RB", 0x53}, {"GB/BR", 0x53},     {"R", 0x04},    {"/B", 0x10},
      {"W/N*", 0x87},    {"", 0x07},      {"W/N,N/W,N/N", 0x07}, {"N/W,W/N", 0x70}, {"+W/N", 0x0F},
  };
  // Worked cases: the first letters are the foreground and the part after '/' the background, as
  // "N/W" 0x70 against "W/N" 0x07. '+' before or after a letter brightens the foreground, so "W/N"
  // 0x07 becomes "+W/N" 0x0F, and '*' adds 0x80. An empty spec gives 0x07, and only the pair
  // before the first comma counts.
  for (const auto& c : cases) EXPECT_EQ(console::parse_colour(c.spec), c.colour) << c.spec;
}

TEST_F(ScreenTest, LineOutputWrapsAtTheRightEdgeAndScrollsPastTheLastRow) {
  // The screen is 3 rows by 5 columns and the cursor starts at (2, 3). "ab" fills columns 3 and 4.
  // Wrapping has no row to go to, so the screen scrolls up one row: "row0" is lost and "row1"
  // moves to the top. "cd" then goes on the new last row and the cursor ends at (2, 2).
  console::open_offscreen(3, 5);
  console::write_at({0, 0}, "row0", kWhiteOnBlack);
  console::write_at({1, 0}, "row1", kWhiteOnBlack);
  console::set_cursor({2, 3});
  console::line_out("abcd");
  EXPECT_EQ(row_text(0, 0, 5), "row1 ");
  EXPECT_EQ(row_text(1, 0, 5), "   ab");
  EXPECT_EQ(row_text(2, 0, 5), "cd   ");
  EXPECT_EQ(console::cursor(), (Position{2, 2}));
}

TEST_F(ScreenTest, LineOutputActsOnCarriageReturnLineFeedBackspaceAndBell) {
  // CR returns to column 0 of row 4, so X lands left of "ab". LF goes to column 0 of row 5. BS
  // steps back so that Y replaces c. BEL puts nothing in a cell, and the cursor ends at (5, 1).
  console::set_cursor({4, 2});
  console::line_out("ab\rX\nc\bY\a");
  EXPECT_EQ(row_text(4, 0, 4), "X ab");
  EXPECT_EQ(row_text(5, 0, 3), "Y  ");
  EXPECT_EQ(console::cursor(), (Position{5, 1}));
  // The error handler's form: each line preceded by CR LF.
  console::line_out("\r\nError at ...: ");
  EXPECT_EQ(row_text(6, 0, 14), "Error at ...: ");
}

// With CONSOLE off, line_out neither writes nor moves the cursor.
TEST_F(ScreenTest, LineOutputNeedsConsoleOn) {
  set(settings::kConsole, str("OFF"));
  console::set_cursor({0, 0});
  console::line_out("hidden");
  EXPECT_EQ(row_text(0, 0, 6), std::string(6, ' '));
  EXPECT_EQ(console::cursor(), (Position{0, 0}));
}

// The region asked for runs from (23, 15) to (30, 40). It is cut to the last row, 24, and the last
// column, 19, which gives 2 rows by 5 columns. restore_region puts back only those cells, so (22,
// 15) keeps the colour that clear gave it.
TEST_F(ScreenTest, ARestoredRegionPutsBackCellsCutToTheScreen) {
  console::write_at({23, 15}, "abcde", 0x1F);
  console::write_at({24, 15}, "fghij", kWhiteOnBlack);
  const Region saved = console::save_region({23, 15}, {30, 40});
  EXPECT_EQ(saved.rows, 2);
  EXPECT_EQ(saved.cols, 5);
  console::clear(0x4F);
  console::restore_region(saved);
  EXPECT_EQ(console::cell(23, 15), (Cell{U'a', 0x1F}));
  EXPECT_EQ(row_text(24, 15, 5), "fghij");
  EXPECT_EQ(console::cell(22, 15), (Cell{U' ', 0x4F}));
}

TEST_F(ScreenTest, DevposAndDevoutGoToThePrinterFileWhenDeviceIsPrinter) {
  // The file is removed first so that output from an earlier run cannot show in the content
  // compared below.
  const std::string path = ::testing::TempDir() + "console_printer.prn";
  std::remove(path.c_str());
  set(settings::kPrintFile, str(path));
  set(settings::kDevice, str("PRINTER"));
  // With DEVICE set to PRINTER, devpos and devout go to the print file. The screen and the cursor
  // set by setpos are left alone.
  ASSERT_TRUE(settings::output_to_printer());
  call(ops::setpos, {num(7), num(7)});
  call(ops::devpos, {num(2), num(3)});
  call(ops::devout, {str("hi")});
  call(ops::devpos, {num(2), num(1)});
  call(ops::devout, {str("x")});
  set(settings::kDevice, str("SCREEN"));
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  // devpos to row 2 writes two CR LF pairs and to column 3 three spaces. Moving back to column 1
  // on the same row writes a lone CR and one space before the x.
  EXPECT_EQ(content.str(), "\r\n\r\n   hi\r x");
  EXPECT_EQ(console::cursor(), (Position{7, 7}));
  EXPECT_EQ(row_text(2, 0, 6), std::string(6, ' '));
  std::remove(path.c_str());
}

// An open printer file alone does not take DEVPOS and DEVOUT off the screen: DEVICE decides.
TEST_F(ScreenTest, DevposAndDevoutStayOnTheScreenWhileAPrinterFileIsOpenAndDeviceIsScreen) {
  // With PRINTER ON and a file open but DEVICE still SCREEN, the output stays on the screen in
  // COLOR's standard colour. A colour argument still applies to its own call. The number 7 fills
  // ten columns (7 to 16), which leaves the cursor at (3, 17), and the file stays empty.
  const std::string path = ::testing::TempDir() + "console_printer_open.prn";
  std::remove(path.c_str());
  set(settings::kPrintFile, str(path));
  set(settings::kPrinter, str("ON"));
  set(settings::kColor, str("W+/B"));
  ASSERT_TRUE(settings::printer_is_open);
  ASSERT_FALSE(settings::output_to_printer());
  call(ops::devpos, {num(3), num(4)});
  call(ops::devout, {str("ab")});
  call(ops::devout, {str("c"), str("W+/R")});
  call(ops::devout, {num(7)});
  EXPECT_EQ(console::cell(3, 4), (Cell{U'a', 0x1F}));
  EXPECT_EQ(console::cell(3, 6), (Cell{U'c', 0x4F}));
  EXPECT_EQ(row_text(3, 4, 13), "abc         7");
  EXPECT_EQ(console::cursor(), (Position{3, 17}));
  set(settings::kPrinter, str("OFF"));
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), "");
  std::remove(path.c_str());
}

// What the screen hands a backend: all cells at first, then only what changed.
TEST(ScreenChangesTest, FirstEverythingThenOnlyTheChangedCells) {
  // A new 3 by 40 screen hands out all 120 cells on the first take. take_changes clears what it
  // hands out, so the second call returns nothing.
  Screen screen(3, 40);
  std::size_t first = 0;
  for (const CellRun& run : screen.take_changes()) first += run.cells.size();
  EXPECT_EQ(first, 120u);
  EXPECT_TRUE(screen.take_changes().empty());

  screen.put({1, 10}, U"lendo..:        1", kWhiteOnBlack);
  screen.take_changes();
  // Only the last character differs, at column 10 + 16 = 26, so one run of one cell is handed out.
  screen.put({1, 10}, U"lendo..:        2", kWhiteOnBlack);
  auto runs = screen.take_changes();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].row, 1);
  EXPECT_EQ(runs[0].col, 26);
  EXPECT_EQ(runs[0].cells.size(), 1u);

  // Changes a few cells apart are one run; far apart, two.
  screen.put({2, 0}, U"a", kWhiteOnBlack);
  // Columns 0 and 4 are merged into one run of five cells that includes the unchanged columns 1 to
  // 3. Column 30 starts a second run.
  screen.put({2, 4}, U"b", kWhiteOnBlack);
  screen.put({2, 30}, U"c", kWhiteOnBlack);
  runs = screen.take_changes();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].col, 0);
  EXPECT_EQ(runs[0].cells.size(), 5u);
  EXPECT_EQ(runs[1].col, 30);
  EXPECT_EQ(runs[1].cells.size(), 1u);

  // Writing what is already shown changes nothing.
  screen.put({1, 10}, U"lendo..:        2", kWhiteOnBlack);
  EXPECT_TRUE(screen.take_changes().empty());
}

// Only the changed ranges are scanned (every cell, on a screen that keeps none): whatever the
// operations, applying every run handed out to a copy of the device must give the screen's cells
// exactly.
class ScreenRunsTest : public ::testing::TestWithParam<bool> {};

TEST_P(ScreenRunsTest, TheRunsAlwaysBringTheDeviceToTheScreen) {
  constexpr int kRows = 6, kCols = 12;
  // The parameter is passed as the third constructor argument. The suite runs once with true and
  // once with false, and both must bring the copy to the screen.
  Screen screen(kRows, kCols, GetParam());
  // The copy starts filled with 0xFFFF, which none of the operations below writes, so any cell
  // never handed out shows as a mismatch.
  std::vector<Cell> device(kRows * kCols, Cell{0xFFFF, 0});
  // present applies every run to the copy, compares all cells, and then checks that nothing is
  // left pending.
  const auto present = [&] {
    for (const CellRun& run : screen.take_changes()) {
      for (std::size_t i = 0; i < run.cells.size(); ++i) device[run.row * kCols + run.col + static_cast<int>(i)] = run.cells[i];
    }
    for (int row = 0; row < kRows; ++row) {
      for (int col = 0; col < kCols; ++col) {
        ASSERT_EQ(device[row * kCols + col], screen.at({row, col})) << row << "," << col;
      }
    }
    EXPECT_TRUE(screen.take_changes().empty());
  };
  // A fixed seed makes any failing sequence repeat.
  std::mt19937 random(7);
  const auto any = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const char* texts[] = {"x", "lendo..:        1", "\xc3\xa9t\xe2\x94\x8c", "  ", "abcdefghijklmnopq"};
  for (int step = 0; step < 400; ++step) {
    const Colour colour = static_cast<Colour>(any(0, 3));
    // Positions reach one row and up to three columns beyond the edges, so that clipping is
    // exercised as well.
    const Position at{any(-1, kRows), any(-3, kCols)};
    switch (any(0, 7)) {
      case 0: screen.put_text(at, texts[any(0, 4)], colour); break;
      case 1: screen.put(at, U"\u2500z", colour); break;
      case 2: screen.fill({any(-1, kRows), any(-1, kCols), any(0, kRows), any(0, kCols)}, {U'.', colour}); break;
      case 3: screen.scroll({any(0, 3), any(0, 5), any(2, kRows), any(5, kCols)}, any(-2, 2), any(-3, 3), colour); break;
      case 4:
        screen.set_cursor(at);
        screen.line_out(U"ab\ncd", colour);
        break;
      case 5: {
        const Cell cells[] = {{U'p', colour}, {U'q', colour}};
        screen.put_cells(at, cells);
        break;
      }
      // device_scrolled tells the screen that the device itself moved up by lines rows and filled
      // the new ones in colour. The copy does the same by dropping the first lines × kCols cells
      // and appending blanks.
      case 6: {  // the device scrolled itself: both sides move
        const int lines = any(1, 2);
        screen.device_scrolled(lines, colour);
        device.erase(device.begin(), device.begin() + lines * kCols);
        device.insert(device.end(), static_cast<std::size_t>(lines * kCols), Cell{U' ', colour});
        break;
      }
      // any(0, 7) yields 7 for this branch, so about one step in eight presents in the middle of
      // the run.
      default: present(); break;
    }
  }
  // A last present covers whatever changed after the final random present.
  present();
}

INSTANTIATE_TEST_SUITE_P(ChangesTracked, ScreenRunsTest, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(ChangesNotTracked, ScreenRunsTest, ::testing::Values(false));

// Text written again where it was (a progress line): only the cells that changed are handed out.
TEST(ScreenChangesTest, TextRewrittenInPlaceHandsOutOnlyTheChangedCells) {
  struct Case {
    std::string_view before, after;
    // Worked cases: going from 9 to 10 changes columns 25 and 26, a space becoming '1' and the
    // digit itself. An é at column 26 is one cell. A 21-character text that differs only in its
    // first letter gives one run at column 10.
    int first_col;          // of the one run handed out; -1 for none
    std::size_t length;
  } cases[] = {
      {"lendo..:        1", "lendo..:        2", 26, 1},
      {"lendo..:        9", "lendo..:       10", 25, 2},
      {"lendo..:        9", "lendo..:        9", -1, 0},
      {"lendo..:        9", "lendo..:        \xc3\xa9", 26, 1},
      {"abcdefghijklmnopqrstu", "Abcdefghijklmnopqrstu", 10, 1},
  };
  for (const Case& c : cases) {
    Screen screen(3, 40);
    screen.put_text({1, 10}, c.before, 0x1F);
    screen.take_changes();
    screen.put_text({1, 10}, c.after, 0x1F);
    const auto runs = screen.take_changes();
    if (c.first_col < 0) {
      EXPECT_TRUE(runs.empty()) << c.after;
      continue;
    }
    ASSERT_EQ(runs.size(), 1u) << c.after;
    EXPECT_EQ(runs[0].row, 1);
    EXPECT_EQ(runs[0].col, c.first_col) << c.after;
    EXPECT_EQ(runs[0].cells.size(), c.length) << c.after;
  }
}

// put_text skips bytes it wrote at the same place before: whatever happened to those cells in
// between, the screen must end as if each text were decoded and put whole.
TEST(ScreenChangesTest, TextRewrittenInPlaceShowsWhateverCameInBetween) {
  constexpr int kRows = 4, kCols = 24;
  // The model gets the same operations, but its text goes through put of the decoded characters
  // instead of put_text, so it never skips anything. Both screens must match in every cell after
  // every step.
  Screen screen(kRows, kCols), model(kRows, kCols);
  std::mt19937 random(11);
  const auto any = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const char* texts[] = {"lendo..:        1", "lendo..:        2", "lendo..:       10", "lendo..:      \xc3\xa9x",
                         "lendo..:  ", "x"};
  // (1, 2) appears twice so that rewrites at the same place are frequent. (1, 3), (2, 2) and (1,
  // 10) are near misses.
  const Position places[] = {{1, 2}, {1, 2}, {1, 3}, {2, 2}, {1, 10}};
  for (int step = 0; step < 2000; ++step) {
    const Colour colour = static_cast<Colour>(any(0, 1));
    const Position at = places[any(0, 4)];
    const char* text = texts[any(0, 5)];
    screen.put_text(at, text, colour);
    model.put(at, decode_text(text), colour);
    // Changes are taken only on every third step, so rewrites happen both with and without changes
    // pending.
    if (step % 3 == 0) screen.take_changes();
    switch (any(0, 6)) {
      case 0: {
        const Rect r{any(0, 2), any(0, 10), any(1, 3), any(10, 23)};
        screen.fill(r, {U'-', colour});
        model.fill(r, {U'-', colour});
        break;
      }
      case 1: {
        const Rect r{0, 0, kRows - 1, kCols - 1};
        const int lines = any(-1, 1), columns = any(-2, 2);
        screen.scroll(r, lines, columns, colour);
        model.scroll(r, lines, columns, colour);
        break;
      }
      case 2: {
        const Cell cells[] = {{U'p', colour}, {U'q', colour}};
        const Position p{1, any(0, 22)};
        screen.put_cells(p, cells);
        model.put_cells(p, cells);
        break;
      }
      case 3: {
        screen.set_cursor({1, any(0, 20)});
        // The model's cursor is copied from the screen, so both line_out calls start at the same
        // place.
        model.set_cursor(screen.cursor());
        screen.line_out(U"ab", colour);
        model.line_out(U"ab", colour);
        break;
      }
      case 4: {
        screen.device_scrolled(1, colour);
        model.device_scrolled(1, colour);
        break;
      }
      case 5: {
        const Position p{1, any(0, 20)};
        // device_wrote reports text that the device already shows at p. put_text must not assume
        // that the cells there still hold what it wrote earlier.
        screen.device_wrote(p, U"zz", colour);
        model.device_wrote(p, U"zz", colour);
        break;
      }
      default: break;
    }
    for (int row = 0; row < kRows; ++row) {
      for (int col = 0; col < kCols; ++col) ASSERT_EQ(screen.at({row, col}), model.at({row, col})) << step << ": " << row << "," << col;
    }
  }
}

// The text as characters, put where it falls: the same for the UTF-8 and the ASCII ways.
TEST(ScreenChangesTest, PutTextCutsAtTheEdgesAndCountsCharacters) {
  struct Case {
    Position at;
    std::string_view text;
    std::size_t length;
  } cases[] = {
      {{1, 10}, "lendo..:        2", 17}, {{1, -3}, "abcdef", 6},     {{1, 37}, "abcdef", 6},
      {{-1, 0}, "abc", 3},                 {{3, 0}, "abc", 3},         {{1, 38}, "\xc3\xa9\xe2\x94\x8cx", 3},
      {{1, -1}, "\xe9t\xe2\x94", 4},       {{2, 0}, "", 0},            {{0, 2147483640}, "abcdefghijk", 11},
  };
  // The count returned is the number of characters, including any cut off: "abcdef" at column 37
  // shows 3 cells but returns 6. The column 2147483640 case puts the end of the text past the
  // largest int, and the result must still match put exactly.
  for (const Case& c : cases) {
    Screen by_text(3, 40), by_chars(3, 40);
    EXPECT_EQ(by_text.put_text(c.at, c.text, 0x1F), c.length) << c.text;
    by_chars.put(c.at, decode_text(c.text), 0x1F);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 40; ++col) EXPECT_EQ(by_text.at({row, col}), by_chars.at({row, col})) << c.text;
    }
  }
}

TEST(DecodeTextTest, TakesUtf8AndLetsOtherBytesStandForThemselves) {
  EXPECT_EQ(decode_text("ab"), U"ab");
  EXPECT_EQ(decode_text("\xe2\x94\x8c\xc3\xa9"), U"┌é");
  // Bytes that do not form UTF-8 each become the code point of the same value, as happens to the
  // truncated "\xe2\x94".
  EXPECT_EQ(decode_text("\xe9t\xe2\x94"), U"\u00e9t\u00e2\u0094");  // not UTF-8: byte by byte
  // The surrogate encoding is rejected as a whole, so it also gives three characters.
  EXPECT_EQ(decode_text("\xed\xa0\x80"), U"\u00ed\u00a0\u0080");    // a surrogate is no character
}

}  // namespace
}  // namespace quentar::console::testing

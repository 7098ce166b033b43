// The alert box: its place, frame, colours and buttons on the screen, the keys that answer it,
// and the screen it leaves behind.
#include "platform/errors/alert_box.h"

#include "tests/errors/errors_fixture.h"

namespace quentar::errors::testing {
namespace {

// Every cell of the box carries this attribute except the highlighted label, and the tests compare
// it byte for byte.
constexpr Colour kBox = 0x4F;        // W+/R
constexpr Colour kHighlight = 0x1F;  // W+/B

// The order sets the index that alert returns: 0 for Quit, 1 for Retry and 2 for Default.
const std::vector<std::string> kAllButtons{"Quit", "Retry", "Default"};
// Its 48 characters set the inner width of the box in most tests, which makes the box 52 columns
// wide.
const std::string kMessage = "Error TEST/1001  Open error: a.dbf Arguments: ()";

// The frame characters take more than one byte in UTF-8, so the horizontal rule is built by
// joining copies of the piece rather than with std::string(n, c).
std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Pads with blanks up to width, or cuts the text to width if it is longer.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

using AlertBoxTest = ErrorsTest;

TEST_F(AlertBoxTest, IsCentredWithItsTextAndButtonsInWhiteOnRedAndQuitHighlighted) {
  // A single Enter is scripted, so the box waits once and the backend records one screen.
  RecordingBackend& backend = open_console({key(Key::Enter)});
  // Enter answers with the button that is highlighted when the box opens, and Quit has index 0.
  ASSERT_EQ(alert({kMessage, "(DOS Error 2)"}, kAllButtons), 0u);
  ASSERT_EQ(backend.waits.size(), 1u);
  const Snapshot& shot = backend.waits[0];

  // Inner width is the message; the box is 4 wider and 2 text lines + 4 high, centred in 80 × 25.
  const std::size_t inner = kMessage.size();
  // With two text lines the box is 52 wide and 6 high: the frame, the text lines, a blank row and
  // the button row.
  const int width = static_cast<int>(inner) + 4, height = 6;
  // Worked numbers: top = (25 - 6) / 2 = 9 and left = (80 - 52) / 2 = 14.
  const int top = (25 - height) / 2, left = (80 - width) / 2;
  const std::string buttons = " Quit    Retry    Default ";
  // The labels are 26 wide, so they start (48 - 26) / 2 = 11 columns into the inner width.
  const std::size_t buttons_at = (inner - buttons.size()) / 2;
  // The rows expected from top to bottom: the frame, two message lines padded to the inner width,
  // a blank row, the centred buttons and the frame.
  const std::vector<std::string> expected{
      "┌" + repeat("─", inner + 2) + "┐",
      "│ " + kMessage + " │",
      "│ " + padded("(DOS Error 2)", inner) + " │",
      "│ " + std::string(inner, ' ') + " │",
      "│ " + std::string(buttons_at, ' ') + padded(buttons, inner - buttons_at) + " │",
      "└" + repeat("─", inner + 2) + "┘",
  };
  for (int r = 0; r < height; ++r) EXPECT_EQ(shot.text(top + r, left, width), expected[static_cast<std::size_t>(r)]);

  // 14 + 2 + 11 = column 27; the highlight covers six cells, " Quit " together with the blank on
  // each side.
  const int quit_col = left + 2 + static_cast<int>(buttons_at);
  for (int r = top; r < top + height; ++r) {
    for (int c = left; c < left + width; ++c) {
      const bool on_quit = r == top + 4 && c >= quit_col && c < quit_col + 6;
      EXPECT_EQ(shot.colour(r, c), on_quit ? kHighlight : kBox) << r << "," << c;
    }
  }
  // Nothing beside it.
  EXPECT_EQ(shot.text(top, 0, left), std::string(static_cast<std::size_t>(left), ' '));
  // The cells just outside both side edges still hold the console's own colour, so the box paints
  // nothing beyond its frame.
  EXPECT_EQ(shot.colour(top, left - 1), console::kWhiteOnBlack);
  EXPECT_EQ(shot.colour(top, left + width), console::kWhiteOnBlack);
  EXPECT_EQ(shot.text(top - 1), std::string(80, ' '));
  EXPECT_EQ(shot.text(top + height), std::string(80, ' '));
}

// Right goes to 1, Tab to 2, Shift+Tab back to 1, Left to 0, Left again wraps to 2, and Enter
// chooses 2.
TEST_F(AlertBoxTest, HighlightFollowsLeftRightTabAndShiftTab) {
  RecordingBackend& backend = open_console({key(Key::Right), key(Key::Tab), key(Key::ShiftTab),
                                            key(Key::Left), key(Key::Left), key(Key::Enter)});
  ASSERT_EQ(alert({kMessage}, kAllButtons), 2u);
  // The row of buttons, and where each label starts in it.
  const int height = 5, width = static_cast<int>(kMessage.size()) + 4;
  // One text line gives height 5, so top = 10 and the buttons sit on row 13.
  const int row = (25 - height) / 2 + 3;
  // 26 is the width of the label row; worked number: 14 + 2 + (48 - 26) / 2 = 27.
  const int first = (80 - width) / 2 + 2 + static_cast<int>((kMessage.size() - 26) / 2);
  // Each start is the blank that opens a highlighted label: " Quit " at 0, " Retry " at 8 and "
  // Default " at 17.
  const int starts[] = {first, first + 8, first + 17};
  // The screen is recorded before each key is read, so each entry is the highlight as it stands
  // before that key takes effect.
  const std::size_t highlighted[] = {0, 1, 2, 1, 0, 2};
  ASSERT_EQ(backend.waits.size(), std::size(highlighted));
  for (std::size_t w = 0; w < backend.waits.size(); ++w) {
    for (std::size_t b = 0; b < 3; ++b) {
      EXPECT_EQ(backend.waits[w].colour(row, starts[b]), b == highlighted[w] ? kHighlight : kBox)
          << "wait " << w << " button " << b;
    }
  }
}

// what names the test instance, and chosen is the button index that alert must return.
struct KeyCase {
  const char* what;
  std::vector<std::string> buttons;
  std::vector<KeyEvent> keys;
  std::size_t chosen;
};

class AlertKeys : public ErrorsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(AlertKeys, ChooseTheButton) {
  const KeyCase& c = GetParam();
  open_console(c.keys);
  EXPECT_EQ(alert({kMessage}, c.buttons), c.chosen);
}

const std::vector<std::string> kQuitRetry{"Quit", "Retry"};

// Letters choose at once in either case and only for buttons that are shown; Esc shows the box
// again; any other key changes nothing; and when the script runs out, wait returns EndOfInput,
// which answers Quit.
INSTANTIATE_TEST_SUITE_P(
    AlertBox, AlertKeys,
    ::testing::Values(
        KeyCase{"EnterAloneChoosesQuit", kAllButtons, {key(Key::Enter)}, 0},
        KeyCase{"SpaceChooses", kAllButtons, {key(Key::Right), key(Key::Space)}, 1},
        KeyCase{"BlankCharacterChooses", kAllButtons, {key(Key::Right), letter(U' ')}, 1},
        KeyCase{"RightRightEnterIsDefault", kAllButtons, {key(Key::Right), key(Key::Right), key(Key::Enter)}, 2},
        KeyCase{"RightWrapsToTheFirst", kAllButtons,
                {key(Key::Right), key(Key::Right), key(Key::Right), key(Key::Enter)}, 0},
        KeyCase{"LeftWrapsToTheLast", kAllButtons, {key(Key::Left), key(Key::Enter)}, 2},
        KeyCase{"LettersChooseAtOnce", kAllButtons, {letter(U'r')}, 1},
        KeyCase{"CapitalLetters", kAllButtons, {letter(U'D')}, 2},
        KeyCase{"QuitByLetterFromAnotherButton", kAllButtons, {key(Key::Right), letter(U'q')}, 0},
        KeyCase{"EscShowsTheBoxAgain", kAllButtons, {key(Key::Esc), key(Key::Right), key(Key::Enter)}, 1},
        KeyCase{"OtherKeysAreIgnored", kAllButtons,
                {letter(U'x'), key(Key::F1), key(Key::Up), key(Key::Other), KeyEvent::character(U'r', true),
                 key(Key::Tab), key(Key::Enter)},
                1},
        KeyCase{"EndOfInputIsQuit", kAllButtons, {key(Key::Right)}, 0},
        KeyCase{"LetterOfAnAbsentButtonIsIgnored", kQuitRetry, {letter(U'd'), key(Key::Enter)}, 0},
        KeyCase{"LeftWrapsAmongTwo", kQuitRetry, {key(Key::Left), key(Key::Enter)}, 1}),
    [](const auto& info) { return std::string(info.param.what); });

// Each Esc leads to another wait, and the screen recorded at each of them must be cell for cell
// the first one.
TEST_F(AlertBoxTest, EscDrawsTheSameBoxAgain) {
  RecordingBackend& backend = open_console({key(Key::Esc), key(Key::Esc), key(Key::Enter)});
  alert({kMessage}, kAllButtons);
  ASSERT_EQ(backend.waits.size(), 3u);
  EXPECT_EQ(backend.waits[1], backend.waits[0]);
  EXPECT_EQ(backend.waits[2], backend.waits[0]);
}

// Every row is filled with text in alternating colours, so putting back only the characters, or
// only the colours, would fail the comparison.
TEST_F(AlertBoxTest, PutsBackTheCoveredCellsAndTheCursor) {
  open_console({key(Key::Right), key(Key::Enter)});
  for (int r = 0; r < console::rows(); ++r) {
    const std::string text = "row " + std::to_string(r) + " " + std::string(80, static_cast<char>('a' + r % 26));
    console::write_at({r, 0}, text, static_cast<Colour>(r % 2 ? 0x07 : 0x2E));
  }
  // The cursor is part of the snapshot, so alert must also put it back where it was.
  console::set_cursor({12, 40});
  const Snapshot before = snapshot();
  ASSERT_EQ(alert({kMessage, "(DOS Error 2)"}, kAllButtons), 1u);
  EXPECT_EQ(snapshot(), before);
}

// x is moved by a keyboard look into the run-time's typeahead, while Right stays pending in the
// backend; alert must drop both and still leave the break flag set.
TEST_F(AlertBoxTest, DiscardsPendingInputAndTheKeyboardBufferButKeepsTheBreakFlag) {
  RecordingBackend& backend = open_console({key(Key::Enter)});
  backend.pending.push_back(letter(U'x'));
  console::keyboard_look();
  ASSERT_EQ(console::typeahead_count(), 1u);
  backend.pending.push_back(key(Key::Right));
  console::signal_break();
  EXPECT_EQ(alert({kMessage}, kAllButtons), 0u);
  EXPECT_TRUE(backend.discarded);
  EXPECT_TRUE(backend.pending.empty());
  EXPECT_EQ(console::typeahead_count(), 0u);
  EXPECT_TRUE(console::break_pending());
  // The test clears the break flag it set.
  console::clear_break();
}

TEST_F(AlertBoxTest, WhenNoKeyCanArriveQuitIsChosenWithoutDrawing) {
  // The fourth argument makes the backend report that it is not interactive.
  RecordingBackend& backend = open_console({key(Key::Right), key(Key::Enter)}, 25, 80, false);
  const Snapshot before = snapshot();
  EXPECT_EQ(alert({kMessage}, kAllButtons), 0u);
  EXPECT_TRUE(backend.waits.empty());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(AlertBoxTest, FramesInAsciiWhenBoxDrawingCannotBeShown) {
  // The fifth argument makes the backend report that it has no Unicode, so the frame must be drawn
  // with + - and |.
  RecordingBackend& backend = open_console({key(Key::Enter)}, 25, 80, true, false);
  alert({kMessage}, kAllButtons);
  const int width = static_cast<int>(kMessage.size()) + 4;
  // One text line gives height 5, so top = 10; left = (80 - 52) / 2 = 14.
  const int top = (25 - 5) / 2, left = (80 - width) / 2;
  const Snapshot& shot = backend.waits.at(0);
  EXPECT_EQ(shot.text(top, left, width), "+" + std::string(kMessage.size() + 2, '-') + "+");
  EXPECT_EQ(shot.text(top + 1, left, width), "| " + kMessage + " |");
  EXPECT_EQ(shot.text(top + 4, left, width), "+" + std::string(kMessage.size() + 2, '-') + "+");
}

TEST_F(AlertBoxTest, LongTextWrapsToTheScreenWidthLessEight) {
  // A 40-column screen wraps the text to 40 - 8 = 32 columns.
  RecordingBackend& backend = open_console({key(Key::Enter)}, 20, 40);
  const std::string long_message =
      "Error DBFNTX/1010  Read error: /tmp/some/long/folder/name.tmp Arguments: ()";
  alert({long_message}, kAllButtons);
  const std::vector<std::string> wrapped = wrap_lines({long_message}, 32);
  ASSERT_EQ(wrapped, (std::vector<std::string>{"Error DBFNTX/1010  Read error:",
                                               "/tmp/some/long/folder/name.tmp",
                                               "Arguments: ()"}));
  // Inner width 30, the longest line; 3 lines, 7 rows, centred in 40 × 20.
  const Snapshot& shot = backend.waits.at(0);
  // The widest wrapped line is 30, so the box is 34 wide and 3 + 4 = 7 high; top = 6 and left = 3.
  const int top = (20 - 7) / 2, left = (40 - 34) / 2;
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    EXPECT_EQ(shot.text(top + 1 + static_cast<int>(i), left, 34), "│ " + padded(wrapped[i], 30) + " │");
  }
}

TEST(WrapLines, CutsAtTheLastBlankThatFitsOrInsideAWordLongerThanTheWidth) {
  // The line is cut at the blank after "bbb", because "aaa bbb" fills exactly 7 columns.
  EXPECT_EQ(wrap_lines({"aaa bbb ccc"}, 7), (std::vector<std::string>{"aaa bbb", "ccc"}));
  EXPECT_EQ(wrap_lines({"aaa bbb"}, 7), (std::vector<std::string>{"aaa bbb"}));
  // A word longer than the width is cut every 4 characters; the blank that ends it then starts the
  // next cut.
  EXPECT_EQ(wrap_lines({"abcdefghij kl"}, 4), (std::vector<std::string>{"abcd", "efgh", "ij", "kl"}));
  // Each input line is wrapped on its own, so "one" never joins "two".
  EXPECT_EQ(wrap_lines({"one", "two three"}, 5), (std::vector<std::string>{"one", "two", "three"}));
  // An empty input line gives back one empty line, not none.
  EXPECT_EQ(wrap_lines({""}, 5), (std::vector<std::string>{""}));
}

TEST_F(AlertBoxTest, ABoxWiderThanTheScreenIsCutAtItsEdges) {
  // On a 6 by 12 screen the 52-column box cannot fit, but it is still drawn and it still takes
  // keys.
  RecordingBackend& backend = open_console({key(Key::Right), key(Key::Enter)}, 6, 12);
  const Snapshot before = snapshot();
  EXPECT_EQ(alert({kMessage, "(DOS Error 2)"}, kAllButtons), 1u);
  ASSERT_EQ(backend.waits.size(), 2u);
  // The corner takes three bytes in UTF-8, hence the three-byte substring.
  EXPECT_EQ(backend.waits[0].text(0).substr(0, 3), "┌");
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace quentar::errors::testing

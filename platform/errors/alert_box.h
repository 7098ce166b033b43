// The alert box: a framed message on the console screen with a row of buttons, answered with the
// keyboard. The cells it covers and the cursor are put back before it returns.
#pragma once

#include <string>
#include <vector>

namespace quentar::errors {

// Shows lines (wrapped at blanks to fit) and buttons, the first highlighted; returns the index of
// the chosen button. When no key can ever arrive, the first button is chosen.
std::size_t alert(const std::vector<std::string>& lines, const std::vector<std::string>& buttons);

// The box's text lines, wrapped at blanks to at most width columns (a word longer than that is cut).
std::vector<std::string> wrap_lines(const std::vector<std::string>& lines, std::size_t width);

}  // namespace quentar::errors

// Number formatting: the text that STR gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/vm/value.h"

namespace quentar::vm {

// number rounded half away from zero to decimals places, right-aligned in width columns; all "*"
// when it does not fit. Without a width: 10 columns, plus decimals and the point when given.
std::string format_number(double number, std::optional<int> width, int decimals);
// An integer exactly, without decimals.
std::string format_integer(std::int64_t number, std::optional<int> width);
// The same as a string value, built without an allocation for widths up to 24.
Value integer_string(std::int64_t number, std::optional<int> width);

}  // namespace quentar::vm

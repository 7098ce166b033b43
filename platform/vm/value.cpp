#include "platform/vm/value.h"

namespace quentar::vm {

double Value::as_double() const {
  if (kind() == Kind::Integer) return static_cast<double>(as_integer());
  return std::get<double>(data_);
}

}  // namespace quentar::vm

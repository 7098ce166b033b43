#include "platform/vm/value.h"

#include <variant>

namespace quentar::vm {
namespace {

// Released texts kept for reuse, at most this many and only with buffers up to this size.
constexpr std::size_t kKeptTexts = 64;
constexpr std::size_t kKeptCapacity = 256;

// The list of kept texts. Plain pointers, never destroyed: values that are destroyed at exit
// still find it (what it holds at exit stays reachable, not leaked).
struct KeptTexts {
  void* first = nullptr;
  std::size_t count = 0;
};
constinit KeptTexts kept_texts;

}  // namespace

Value Value::string(std::string s) {
  Value v;
  Text* text = new_text();
  v.hold(Kind::String, text);
  text->chars = std::move(s);
  return v;
}

Value Value::string(std::string_view s) {
  Text* text = new_text();
  try {
    text->chars.assign(s);
  } catch (...) {
    release(text);
    throw;
  }
  Value v;
  v.hold(Kind::String, text);
  return v;
}

Value Value::array(Array items) {
  Value v;
  v.hold(Kind::Array, new Items(std::move(items)));
  return v;
}

void Value::wrong_kind() { throw std::bad_variant_access(); }

Value::Text* Value::new_text() {
  if (kept_texts.first == nullptr) return new Text();
  Text* text = static_cast<Text*>(kept_texts.first);
  kept_texts.first = text->next_free;
  --kept_texts.count;
  text->refs = 1;
  text->next_free = nullptr;
  return text;
}

void Value::release(Text* text) noexcept {
  if (kept_texts.count >= kKeptTexts || text->chars.capacity() > kKeptCapacity) {
    delete text;
    return;
  }
  text->chars.clear();  // the buffer stays for the next string
  text->next_free = static_cast<Text*>(kept_texts.first);
  kept_texts.first = text;
  ++kept_texts.count;
}

void Value::let_go() noexcept {
  if (--counted()->refs != 0) return;
  if (kind_ == Kind::String) {
    release(text());
  } else {
    delete items();
  }
}

void Value::unshare() {
  Text* own = new_text();
  try {
    own->chars = text()->chars;
  } catch (...) {
    release(own);
    throw;
  }
  --text()->refs;
  hold(Kind::String, own);
}

}  // namespace quentar::vm

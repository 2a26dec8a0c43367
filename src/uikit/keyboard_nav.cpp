// Arrow keys among entries.
#include "uikit/keyboard_nav.hpp"

namespace kestrava::uikit {

// Turns the key into a step of 1 or -1 and applies it to the index; an empty set gives -1, since
// no index is valid.
int ArrowStep(int index, int count, Arrow key, bool rightToLeft, bool wrap) {
  if (count <= 0) return -1;
  if (index < 0 || index >= count) return 0;
  int step = 1;
  switch (key) {
    case Arrow::kLeft: step = rightToLeft ? 1 : -1; break;
    case Arrow::kRight: step = rightToLeft ? -1 : 1; break;
    case Arrow::kUp: step = -1; break;
    case Arrow::kDown: step = 1; break;
  }
  const int next = index + step;
  if (next >= 0 && next < count) return next;
  if (!wrap) return index;
  // Adding count first keeps the remainder from going negative: with 5 entries, -1 becomes 4 and 5
  // becomes 0.
  return (next + count) % count;
}

}  // namespace kestrava::uikit

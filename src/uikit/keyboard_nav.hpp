// Where an arrow key moves among the entries of a segmented control, a list or the radar.
#pragma once

namespace kestrava::uikit {

enum class Arrow { kLeft, kRight, kUp, kDown };

// The index `key` moves to from `index` among `count` entries: left and right along a row
// (right is forward, except right to left where it is back), up and down along a column (down is
// forward). At an end it stays, or wraps round when `wrap`. Out of range starts at the first.
int ArrowStep(int index, int count, Arrow key, bool rightToLeft, bool wrap);

}  // namespace kestrava::uikit

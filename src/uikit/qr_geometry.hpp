// QR codes for the window: the module matrix of a text (qrcodegen) and the squares that one
// filled path draws.
#pragma once

#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kestrava::uikit {

using QrMatrix = std::vector<std::vector<bool>>;  // rows; true = dark

// The matrix of a text at medium error correction; an error when the text does not fit.
common::Result<QrMatrix> EncodeQr(std::string_view text);

struct QrSquare {
  double x = 0, y = 0, side = 0;
  bool operator==(const QrSquare&) const = default;
};

// One square per dark module inside a view of the given width at (left, top): module size
// width / (n + 6), a quiet zone of 3 modules, sides 0.25 larger so neighbours leave no seam.
std::vector<QrSquare> QrModuleSquares(const QrMatrix& matrix, double left, double top,
                                      double width);

}  // namespace kestrava::uikit

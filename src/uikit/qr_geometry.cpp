// QR encoding and module geometry.
#include "uikit/qr_geometry.hpp"

#include <qrcodegen.hpp>
#include <string>

namespace kestrava::uikit {

// Encodes text into a matrix of dark and light modules, then turns the dark ones into squares
// ready to draw. The library's exception for text that is too long becomes an error result here.
common::Result<QrMatrix> EncodeQr(std::string_view text) {
  try {
    const auto qr =
        qrcodegen::QrCode::encodeText(std::string(text).c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    const int n = qr.getSize();
    QrMatrix m(n, std::vector<bool>(n));
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) m[y][x] = qr.getModule(x, y);
    return m;
  } catch (const qrcodegen::data_too_long&) {
    return std::unexpected(common::Error("text too long for a QR code"));
  }
}

std::vector<QrSquare> QrModuleSquares(const QrMatrix& matrix, double left, double top,
                                      double width) {
  std::vector<QrSquare> out;
  const std::size_t n = matrix.size();
  if (n == 0) return out;
  // The 6 is the quiet zone, 3 modules on either side. With n = 21 and width = 270, u is 10: the
  // first column starts at left + 30 and the last ends near left + 240.
  const double u = width / static_cast<double>(n + 6);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < matrix[i].size(); ++j) {
      if (!matrix[i][j]) continue;
      out.push_back({left + 3 * u + static_cast<double>(j) * u,
                     top + 3 * u + static_cast<double>(i) * u, u + 0.25});
    }
  }
  return out;
}

}  // namespace kestrava::uikit

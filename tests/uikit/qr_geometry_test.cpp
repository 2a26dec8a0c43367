// QR module geometry and encoding.
#include "uikit/qr_geometry.hpp"

#include <gtest/gtest.h>

namespace kestrava::uikit {
namespace {

TEST(QrGeometryTest, SquaresLeaveAQuietZoneAndOverlap) {
  const QrMatrix m = {{true, false}, {false, true}};
  // n = 2, u = 80 / 8 = 10.
  const auto squares = QrModuleSquares(m, 5, 7, 80);
  ASSERT_EQ(squares.size(), 2u);
  // The side is split into n + 6 units, three of them blank at each edge, so the first module
  // starts 3 * 10 = 30 in from the origin (5, 7). Squares are 0.25 wider than a unit, so
  // neighbours overlap and leave no seams.
  EXPECT_EQ(squares[0], (QrSquare{5 + 30, 7 + 30, 10.25}));
  EXPECT_EQ(squares[1], (QrSquare{5 + 40, 7 + 40, 10.25}));
}

TEST(QrGeometryTest, EmptyMatrixDrawsNothing) {
  EXPECT_TRUE(QrModuleSquares({}, 0, 0, 200).empty());
  // Light modules yield no squares, so an all-light matrix is as empty as one without rows.
  EXPECT_TRUE(QrModuleSquares({{false, false}, {false, false}}, 0, 0, 200).empty());
}

TEST(QrGeometryTest, EncodesATextIntoASquareMatrix) {
  auto m = EncodeQr("KESTRAVA-1234-ABCD");
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 21u);  // version 1 at medium correction
  for (const auto& row : *m) EXPECT_EQ(row.size(), 21u);
  // The finder pattern's corner is dark, the separator beside it light.
  EXPECT_TRUE((*m)[0][0]);
  EXPECT_FALSE((*m)[7][7]);
  const auto squares = QrModuleSquares(*m, 0, 0, 270);
  std::size_t dark = 0;
  for (const auto& row : *m)
    for (bool b : row) dark += b;
  EXPECT_EQ(squares.size(), dark);
  // 270 / (21 + 6) gives a unit of 10 again, plus the overlap.
  EXPECT_DOUBLE_EQ(squares.front().side, 10.25);

  // Even digits, the densest mode, stop at 7089 characters, so 8000 fit no QR version.
  auto tooLong = EncodeQr(std::string(8000, 'x'));
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().Text(), "text too long for a QR code");
}

}  // namespace
}  // namespace kestrava::uikit

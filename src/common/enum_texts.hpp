// An enumeration's fixed texts (in a stored file or on the wire) as one table, read both ways.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace kestrava::common {

template <typename E>
using EnumText = std::pair<E, std::string_view>;

// The value's text; empty for a value the table leaves out.
template <typename E, std::size_t N>
constexpr std::string_view TextOf(const EnumText<E> (&table)[N], E value) {
  for (const auto& [v, text] : table)
    if (v == value) return text;
  return {};
}

// The value with exactly this text, if there is one.
template <typename E, std::size_t N>
constexpr std::optional<E> ValueOf(const EnumText<E> (&table)[N], std::string_view text) {
  for (const auto& [v, t] : table)
    if (t == text) return v;
  return std::nullopt;
}

}  // namespace kestrava::common

// The "kind" text that the QML views compare (the kind badge, queue, stage and offer rows).
#pragma once

#include <QString>

#include <string_view>

#include "quicktransfer/wire/item_kind.hpp"

namespace kestrava::desktop {

inline QString ItemKindRole(quicktransfer::ItemKind kind) {
  const std::string_view text = quicktransfer::ItemKindText(kind);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kestrava::desktop

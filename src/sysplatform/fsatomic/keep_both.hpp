// "Keep both" naming: a free name beside an existing one ("photo (1).jpg"), and the placement
// that moves an item there without ever overwriting what another program put there meanwhile.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

// A free full path in `folder` for `name`. Paths in `reserved` count as taken even when nothing
// exists there yet (earlier placements of the same commit). Changes nothing on disk, so the
// answer may be stale by the time it is used: place with PlaceKeepBoth.
common::Result<std::filesystem::path> KeepBothPath(
    const std::filesystem::path& folder, std::string_view name,
    const std::set<std::filesystem::path>& reserved = {});

// Moves `source` (file or folder, same volume) into `folder` under the first free keep-both name
// and returns that path. The move itself refuses an existing target; when it loses a race it
// tries the next free name.
common::Result<std::filesystem::path> PlaceKeepBoth(
    const std::filesystem::path& source, const std::filesystem::path& folder,
    std::string_view name, const std::set<std::filesystem::path>& reserved = {});

// Cuts a text to at most `limit` bytes without splitting a character (a stray byte that ends no
// valid sequence goes alone).
std::string trimUTF8Bytes(std::string_view text, long limit);

}  // namespace kestrava::sysplatform::fsatomic

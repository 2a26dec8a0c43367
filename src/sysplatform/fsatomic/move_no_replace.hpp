// A rename that refuses an existing target in the same step, so a name that another program
// takes between our check and our move is never overwritten.
#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

enum class MoveOutcome {
  kMoved,
  kTargetExists,  // something was already at the target; nothing changed
  kCrossVolume,   // source and target lie on different volumes; nothing changed
};

// Moves a file or folder within one volume. Something already at `to` (of any kind) gives
// kTargetExists, another volume kCrossVolume; other failures are errors.
common::Result<MoveOutcome> MoveNoReplace(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

}  // namespace kestrava::sysplatform::fsatomic

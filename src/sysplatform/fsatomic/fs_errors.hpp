// The exact error texts of the safe file operations; callers and tests compare against these.
#pragma once

namespace kestrava::sysplatform::fsatomic {

inline constexpr const char* kErrInvalidTargetName = "invalid target file name";
inline constexpr const char* kErrTooManyConflicts = "too many conflicting file names";
inline constexpr const char* kErrSymlinkNotPermitted = "symbolic links are not permitted";
inline constexpr const char* kErrCannotReplaceDirectory = "cannot replace an existing directory";
inline constexpr const char* kErrNotADirectory = "selected path is not a directory";
inline constexpr const char* kErrUnsupportedSpecialPrefix = "unsupported special file: ";

}  // namespace kestrava::sysplatform::fsatomic

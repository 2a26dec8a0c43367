// Showing an item selected in the system's file manager (each platform has its own way).
#pragma once

#include <QString>

namespace kestrava::desktop {

// Blocks while the file manager is asked; call it from a background task.
void RevealInFileManager(const QString& path);

}  // namespace kestrava::desktop

// Giving memory back to the system while the window is hidden in the tray (each platform has its
// own way): a tray program runs all day, mostly with its window hidden.
#pragma once

namespace kestrava::desktop {

// Returns the heap's free pages to the system and trims the pages the process keeps resident
// but does not use while hidden; what is needed again comes back on first touch.
void ReleaseIdleMemory();

}  // namespace kestrava::desktop

// Progress bars as assistive technology should meet them: with their value, minimum and maximum.
// Qt 6.4 exposes a Qt Quick ProgressBar as a progress bar without a value (its value interface
// serves sliders, spin boxes, dials and scroll bars only); this interface takes its place.
#pragma once

namespace kestrava::uikit {

// Installs the interface for every Qt Quick ProgressBar; later than Qt Quick's own factory, so
// that it is asked first. Runs once, when the program loads.
void InstallProgressAccessibility();

}  // namespace kestrava::uikit

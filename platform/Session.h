#pragma once

namespace platform {

// The kind of desktop session the program runs in, read from the environment the session gives
// its programs. The windows and the logic never ask; the platform's services choose their
// backends by it.
enum class SessionKind { X11, Wayland, Windows };

SessionKind sessionKind();

// Before the toolkit starts. In a Wayland session the windows go through XWayland when it runs,
// so that the overlay, the editor and the alert stand exactly where they are put, as on X11;
// a platform the user chose with QT_QPA_PLATFORM stays theirs.
void chooseWindowSystem();

} // namespace platform

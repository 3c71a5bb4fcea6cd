#pragma once
// Ending the program from outside (SIGTERM from a session manager or `kill`, Ctrl+C in a
// terminal, a closed terminal) takes the same road as the Exit button, so that the side files
// are saved instead of lost.

class QWidget;

namespace velmora {

// Catches the signals; call first thing in main. A signal that arrives before the window
// exists is remembered and acted on once it does.
void CatchTerminationSignals();

// Asks window to close (the ordinary close, with all its waiting) at each such signal.
void CloseOnTermination(QWidget* window);

}  // namespace velmora

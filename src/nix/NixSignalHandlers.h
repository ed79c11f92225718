#pragma once
// The process's handlers for the signals that end it (SIGHUP, SIGINT, SIGQUIT, SIGILL,
// SIGABRT, SIGBUS, SIGTERM, SIGTSTP, SIGPIPE, SIGFPE, SIGSEGV). A caught signal is handed to
// a waiting thread through a pipe (the handler itself does only async-signal-safe things);
// that thread runs the given action, which closes the devices and re-raises the signal.
// A signal the application already handles keeps its handler.
#include <functional>

class NixSignalHandlers {
  public:
    // Installs the handlers once per process; 1221 when the signal mask or a previous
    // handler cannot be restored.
    static void Install(std::function<void(int signal)> onSignal);
    // Puts the default action back for the signals still handled here, and stops the thread.
    static void Uninstall();
};

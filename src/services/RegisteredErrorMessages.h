#pragma once
// Details that a failing operation leaves for the next error text of its code (the rejected
// entries of a configuration file for 1290, the process holding a device for 1230). The
// error-text service appends a taken message to the code's name. Thread-safe: the list has
// its own mutex, which is never held while calling out.
#include <optional>
#include <string>

class RegisteredErrorMessages {
  public:
    // How long a message stays: 0 = until it is taken once (the only kind in use).
    enum Duration { UntilUsedOnce = 0 };

    // Replaces any message registered for the code.
    static void Register(int duration, int code, const std::string& text);
    // Returns and removes the code's message; nothing when none is registered. A message of a
    // duration other than 0 is removed too and fails with 1267.
    static std::optional<std::string> Take(int code);
    static void DiscardAll();
};

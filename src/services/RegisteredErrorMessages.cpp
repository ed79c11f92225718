/*
 * Keeps at most one pending message per error code in a map that lives for the whole process and
 * has its own mutex: Register overwrites the code's entry, Take moves it out and erases it, and
 * DiscardAll empties the map.
 */
#include "services/RegisteredErrorMessages.h"

#include <map>
#include <mutex>

#include "CorvaneM.h"
#include "lifecycle/ProcessLifetime.h"

namespace {
struct Message {
    int duration;
    std::string text;
};
struct List {
    std::mutex mutex;
    std::map<int, Message> byCode;
};
// Leaked on purpose: error texts may be asked for during the teardown at unload.
List& Messages() {
    static auto* list = zrn::KeptForProcess(new List);
    return *list;
}
}  // namespace

void RegisteredErrorMessages::Register(int duration, int code, const std::string& text) {
    List& l = Messages();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.byCode[code] = Message{duration, text};
}

std::optional<std::string> RegisteredErrorMessages::Take(int code) {
    Message m;
    {
        List& l = Messages();
        std::lock_guard<std::mutex> lock(l.mutex);
        auto it = l.byCode.find(code);
        if (it == l.byCode.end()) return std::nullopt;
        // The entry is moved out and erased before its duration is checked, so a message of any
        // other duration is gone even when Take throws.
        m = std::move(it->second);
        l.byCode.erase(it);
    }
    if (m.duration != UntilUsedOnce) throw ZRNE_NOT_IMPLEMENTED;
    return m.text;
}

void RegisteredErrorMessages::DiscardAll() {
    List& l = Messages();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.byCode.clear();
}

/*
 * Turns a fault text such as `corrupt tid times=3` or `stall 500` into a StreamFault, and renders
 * one back as text. Parse splits the text on whitespace and looks up the first word in kKinds. It
 * then reads a field name (corrupt only) or a number from the second word, and lets counted kinds
 * take once, always or times=N. Every malformed piece throws ConfigError quoting the whole text.
 * Describe maps the values back through the same two tables, so the names it prints are those
 * Parse accepts.
 */
#include "StreamFault.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "ConfigError.h"

namespace zrnsim {

namespace {

struct KindRow {
    StreamFault::Kind kind;
    const char* name;
    // stall is not marked here even though it can carry a number, because its number is optional
    // and Parse handles that case on its own.
    bool needsValue;
    bool counted;  // takes once|always|times=N
};

constexpr KindRow kKinds[] = {{StreamFault::Kind::kStall, "stall", false, false},
                              {StreamFault::Kind::kDrop, "drop", false, false},
                              {StreamFault::Kind::kOverflow, "overflow", true, false},
                              {StreamFault::Kind::kCorrupt, "corrupt", true, true},
                              {StreamFault::Kind::kRepeat, "repeat", false, true},
                              {StreamFault::Kind::kStatus, "status", true, true},
                              {StreamFault::Kind::kGarbage, "garbage", true, true},
                              {StreamFault::Kind::kSplit, "split", true, true}};

struct FieldRow {
    StreamFault::Field field;
    const char* name;
};

constexpr FieldRow kFields[] = {{StreamFault::Field::kTid, "tid"},
                                {StreamFault::Field::kProtocol, "protocol"},
                                {StreamFault::Field::kLength, "length"},
                                {StreamFault::Field::kFunction, "function"},
                                {StreamFault::Field::kType, "type"}};

// Accepts a whole word in decimal, hex (0x) or octal (leading 0), as strtol base 0 reads it, from
// 0 to 2147483647. `12ms` fails because end stops at 'm'. The empty check is needed because strtol
// on an empty string leaves end on the terminating null.
int ParseCount(const std::string& text, const std::string& context) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value < 0 || value > 0x7FFFFFFF)
        throw ConfigError("stream fault '" + context + "': '" + text + "' is not a count");
    return static_cast<int>(value);
}

}  // namespace

StreamFault StreamFault::Parse(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) throw ConfigError("empty stream fault");
    const KindRow* row = nullptr;
    for (const auto& r : kKinds)
        if (words[0] == r.name) row = &r;
    if (!row) throw ConfigError("stream fault '" + text + "': unknown kind '" + words[0] + "'");
    StreamFault fault;
    fault.kind = row->kind;
    size_t next = 1;
    // corrupt takes a field name rather than a number; field stays kNone exactly when no row
    // matched the second word.
    if (fault.kind == Kind::kCorrupt) {
        if (words.size() < 2) throw ConfigError("stream fault '" + text + "': which field?");
        for (const auto& f : kFields)
            if (words[1] == f.name) fault.field = f.field;
        if (fault.field == Field::kNone)
            throw ConfigError("stream fault '" + text + "': unknown field '" + words[1] + "'");
        next = 2;
    } else if (row->needsValue || (fault.kind == Kind::kStall && words.size() > 1)) {
        // Reached for kinds with needsValue and for a stall given a second word; a bare `stall`
        // keeps value 0.
        if (words.size() < 2) throw ConfigError("stream fault '" + text + "': needs a number");
        fault.value = ParseCount(words[1], text);
        next = 2;
    }
    for (; next < words.size(); ++next) {
        const std::string& w = words[next];
        // Uncounted kinds refuse any further word, so `drop once` throws. For counted kinds the
        // last count word wins, e.g. `repeat once times=4` leaves remaining 4.
        if (!row->counted) throw ConfigError("stream fault '" + text + "': unexpected '" + w + "'");
        if (w == "once")
            fault.remaining = 1;
        else if (w == "always")
            fault.remaining = -1;
        else if (w.rfind("times=", 0) == 0)
            fault.remaining = ParseCount(w.substr(6), text);
        else
            throw ConfigError("stream fault '" + text + "': unexpected '" + w + "'");
    }
    return fault;
}

std::string StreamFault::Describe() const {
    std::ostringstream out;
    for (const auto& r : kKinds)
        if (r.kind == kind) out << r.name;
    for (const auto& f : kFields)
        if (f.field == field) out << ' ' << f.name;
    if (kind == Kind::kOverflow || kind == Kind::kStatus || kind == Kind::kGarbage ||
        kind == Kind::kSplit || (kind == Kind::kStall && value > 0))
        out << ' ' << value;
    // Counted kinds always print their count, -1 as always, so `corrupt length` comes back as
    // `corrupt length times=1`.
    if (kind == Kind::kCorrupt || kind == Kind::kRepeat || kind == Kind::kStatus ||
        kind == Kind::kGarbage || kind == Kind::kSplit) {
        if (remaining < 0)
            out << " always";
        else
            out << " times=" << remaining;
    }
    return out.str();
}

}  // namespace zrnsim

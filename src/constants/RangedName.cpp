#include "constants/RangedName.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "CorvaneM.h"

namespace {
// atoi-like: leading blanks, optional sign, digits; anything unreadable gives 0. Saturates
// instead of overflowing.
int ReadLikeAtoi(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

bool ParseStrictInt(const std::string& text, int* out) {
    std::string stripped = text;
    std::size_t firstNonZero = stripped.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        if (stripped.size() > 1) stripped = "0";
    } else {
        stripped.erase(0, firstNonZero);
    }
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(stripped.c_str(), &end, 10);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return false;
    if (std::to_string(value) != stripped) return false;
    *out = static_cast<int>(value);
    return true;
}

bool RangedName::IsRangedName(const std::string& name) {
    std::size_t hash = name.find('#');
    std::size_t open = name.find('(');
    std::size_t colon = name.find(':');
    std::size_t close = name.find(')');
    if (hash == std::string::npos || open == std::string::npos || colon == std::string::npos ||
        close == std::string::npos)
        return false;
    return hash < open && open < colon && colon < close;
}

bool RangedName::Split(const std::string& name, RangedName* out) {
    if (!IsRangedName(name)) return false;
    std::size_t hash = name.find('#');
    std::size_t open = name.find('(');
    std::size_t colon = name.find(':');
    std::size_t close = name.find(')');
    RangedName r;
    r.first = ReadLikeAtoi(name.substr(open + 1, colon - open - 1));
    r.last = ReadLikeAtoi(name.substr(colon + 1, close - colon - 1));
    r.prefix = name.substr(0, hash);
    r.suffix = name.substr(hash + 1, open - hash - 1) + name.substr(close + 1);
    if (r.prefix.size() > ZRN_MAX_NAME_SIZE || r.suffix.size() > ZRN_MAX_NAME_SIZE)
        throw ZRNE_UNKNOWN_ERROR;
    *out = std::move(r);
    return true;
}

long long RangedName::NumElements() const {
    return last < first ? 0 : static_cast<long long>(last) - first + 1;
}

void RangedName::Expand(std::vector<std::string>& out) const {
    // Widest form first; narrower zero-padded forms only where the number fits them.
    static const struct {
        const char* format;
        unsigned limit;  // the form exists for numbers below this
    } kForms[] = {{"%s%04u%s", UINT_MAX}, {"%s%03u%s", 1000}, {"%s%02u%s", 100}, {"%s%01u%s", 10}};
    std::vector<char> buffer(prefix.size() + suffix.size() + 16);
    for (long long i = first; i <= last; ++i) {
        unsigned number = static_cast<unsigned>(i);
        for (const auto& form : kForms) {
            if (form.limit != UINT_MAX && number >= form.limit) continue;
            std::snprintf(buffer.data(), buffer.size(), form.format, prefix.c_str(), number,
                          suffix.c_str());
            out.emplace_back(buffer.data());
        }
    }
}

int RangedName::Match(const std::string& candidate) const {
    if (candidate.size() < prefix.size() + suffix.size()) return -1;
    if (!StartsWith(candidate, prefix) || !EndsWith(candidate, suffix)) return -1;
    std::string number =
        candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    while (number.size() > 1 && number[0] == '0') number.erase(0, 1);
    int n = 0;
    if (!ParseStrictInt(number, &n)) return -1;
    if (n < first || n > last) return -1;
    return n - first;
}

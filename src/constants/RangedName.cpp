/*
 * Splits a ranged name such as AIN#(0:13) into a prefix, a suffix and bounds, and maps a concrete
 * name back to its element index. ParseStrictInt decides which number texts count.
 */
#include "constants/RangedName.h"

#include <climits>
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
    // "007" loses its zeros and reads as 7, and "000" keeps one zero and reads as 0; the
    // leading-zero refusal below therefore applies only after a minus sign, as in "-05".
    std::size_t start = text.find_first_not_of('0');
    // Leading zeros go; a run of zeros only is the number 0.
    std::string_view number = start == std::string::npos
                                  ? std::string_view(text).substr(0, text.empty() ? 0 : 1)
                                  : std::string_view(text).substr(start);
    // What is left must be exactly how the number prints: an optional minus sign, digits
    // without a leading zero, no "-0", and within the int range.
    const bool negative = !number.empty() && number[0] == '-';
    std::string_view digits = number.substr(negative ? 1 : 0);
    // More than ten digits never fits an int; ten digits, such as 4294967296, are still
    // range-checked below.
    if (digits.empty() || digits.size() > 10) return false;
    if (digits.size() > 1 && digits[0] == '0') return false;
    if (negative && digits == "0") return false;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return false;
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
    // Each mark counts by its first occurrence, and the marks must come in the order #, (, :, ).
    return hash < open && open < colon && colon < close;
}

bool RangedName::Split(const std::string& name, RangedName* out) {
    if (!IsRangedName(name)) return false;
    std::size_t hash = name.find('#');
    std::size_t open = name.find('(');
    std::size_t colon = name.find(':');
    std::size_t close = name.find(')');
    RangedName r;
    // Bounds are read like atoi, so an unreadable bound is 0. Text between # and ( joins the text
    // after ) as the suffix, so AIN#_EF(0:3)_X gives prefix AIN, suffix _EF_X, and bounds 0 and 3.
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
    // Reversed bounds hold no elements; long long keeps a range spanning all of int from
    // overflowing.
    return last < first ? 0 : static_cast<long long>(last) - first + 1;
}

void RangedName::Expand(std::vector<std::string>& out) const {
    ExpandTo([&out](std::string_view name) { out.emplace_back(name); });
}

int RangedName::Match(const std::string& candidate) const {
    // Keeps the prefix and suffix from overlapping inside the candidate, which the two edge tests
    // alone would allow.
    if (candidate.size() < prefix.size() + suffix.size()) return -1;
    if (!StartsWith(candidate, prefix) || !EndsWith(candidate, suffix)) return -1;
    std::string number =
        candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    int n = 0;
    if (!ParseStrictInt(number, &n)) return -1;
    if (n < first || n > last) return -1;
    // For AIN#(0:13), AIN05 gives 5 and AIN14 gives -1; the result counts from the first bound.
    return n - first;
}

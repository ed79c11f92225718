#pragma once
// Ranged register names such as AIN#(0:13) or DIO#(0:2)_EF_INDEX: one name standing for a
// run of registers, expanded to every spelling a caller may use (AIN5, AIN05, AIN005,
// AIN0005).
#include <string>
#include <string_view>
#include <vector>

struct RangedName {
    std::string prefix;  // text before '#'
    std::string suffix;  // text after '#' with "(first:last)" removed
    int first = 0;
    int last = -1;

    // Contains '#', '(', ':' and ')' with the first of each strictly in that order.
    static bool IsRangedName(const std::string& name);
    // False when the name is not ranged; throws 1221 when the prefix or suffix is longer
    // than ZRN_MAX_NAME_SIZE.
    static bool Split(const std::string& name, RangedName* out);

    // Elements first..last (0 when last < first).
    long long NumElements() const;
    // Hands every spelling of every element to `sink` (as a std::string_view valid for the
    // call), element by element: the number zero-padded to 4 digits, then to 3, 2 and 1
    // digits where it fits in them.
    template <class Sink>
    void ExpandTo(Sink&& sink) const;
    void Expand(std::vector<std::string>& out) const;
    // The element index (number - first) of a caller's name, or -1 when it is not one of
    // this range's names. Leading zeros of the number are ignored.
    int Match(const std::string& candidate) const;
};

// The decimal-integer rule for name parts: leading zeros dropped, then the text must be
// exactly what the number prints as ("007" is 7; "", "+1", " 1", "1.0", "-012" fail).
bool ParseStrictInt(const std::string& text, int* out);

template <class Sink>
void RangedName::ExpandTo(Sink&& sink) const {
    std::string name = prefix;
    char digits[16];
    for (long long i = first; i <= last; ++i) {
        // Numbers are printed as unsigned, as the original "%04u" forms do.
        unsigned number = static_cast<unsigned>(i);
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        // The 4-digit form always (wider numbers print in full), narrower ones while the
        // number fits.
        for (int width = 4; width >= 1; --width) {
            if (width < 4 && width < count) break;
            name.resize(prefix.size());
            if (width > count) name.append(static_cast<std::size_t>(width - count), '0');
            for (int d = count - 1; d >= 0; --d) name.push_back(digits[d]);
            name += suffix;
            sink(std::string_view(name));
        }
    }
}

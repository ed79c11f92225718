#pragma once
// Ranged register names such as AIN#(0:13) or DIO#(0:2)_EF_INDEX: one name standing for a
// run of registers, expanded to every spelling a caller may use (AIN5, AIN05, AIN005,
// AIN0005).
#include <string>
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
    // Appends every spelling of every element, element by element: 4-digit, then 3-, 2-
    // and 1-digit forms where the number fits.
    void Expand(std::vector<std::string>& out) const;
    // The element index (number - first) of a caller's name, or -1 when it is not one of
    // this range's names. Leading zeros of the number are ignored.
    int Match(const std::string& candidate) const;
};

// The decimal-integer rule for name parts: leading zeros dropped, then the text must be
// exactly what the number prints as ("007" is 7; "", "+1", " 1", "1.0", "-012" fail).
bool ParseStrictInt(const std::string& text, int* out);

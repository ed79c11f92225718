/*
 * Checks of single calibration constants shared by the calibrators: a float against a closed range
 * and an unsigned against an exact value. Each check logs a warning with the device handle when
 * the constant fails.
 */
#include "conversion/CalibrationStrategy.h"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include "CorvaneM.h"
#include "services/Logger.h"

namespace {

// Enough digits to tell a constant from its limit.
std::string Text(float value) {
    std::ostringstream out;
    out << std::setprecision(9) << value;
    return out.str();
}

}  // namespace

bool CalibrationStrategy::WithinRange(float value, const char* name, int handle, float min,
                                      float max) {
    // Reversed limits throw rather than return false, so they are never reported as a bad
    // constant.
    if (min > max) {
        ZrnLog(ZRN_WARNING,
               "CalibrationStrategy - min greater than max. min: " + Text(min) +
                   ", max : " + Text(max),
               handle);
        throw ZRNE_UNKNOWN_ERROR;
    }
    // Tested first because every comparison with NaN is false, so the range test below would let
    // NaN through as in range.
    if (std::isnan(value)) {
        ZrnLog(ZRN_WARNING, std::string("Calibration constant ") + name + " is NaN ", handle);
        return false;
    }
    // The bounds are inclusive: a value equal to min or max passes.
    const char* problem = value < min ? " too low" : value > max ? " too high" : nullptr;
    if (!problem) return true;
    ZrnLog(ZRN_WARNING,
           std::string("Calibration constant ") + name + problem + " - expected between " +
               Text(min) + " and " + Text(max) + " but was " + Text(value),
           handle);
    return false;
}

bool CalibrationStrategy::IsEqual(unsigned value, const char* name, int handle, unsigned expected) {
    if (value == expected) return true;
    ZrnLog(ZRN_WARNING,
           std::string("Calibration constant ") + name + " was expected to be " +
               std::to_string(expected) + " but was " + std::to_string(value),
           handle);
    return false;
}

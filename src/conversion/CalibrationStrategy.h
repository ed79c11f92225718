#pragma once
// Base of the device calibrators (the device object owns one once a stream has started): whether
// the built-in default constants are in use and why, and the checks of one constant.
class CalibrationStrategy {
  public:
    virtual ~CalibrationStrategy() = default;
    void SetCalLoadError(int code) { calLoadError_ = code; }
    bool IsUsingDefaultValues() const { return usingDefaultValues_; }
    int GetReasonUsingDefaultValues() const { return calLoadError_; }

    // False (and a warning in the log with the handle) when value is NaN or outside
    // [min, max]; 1221 when min > max.
    bool WithinRange(float value, const char* name, int handle, float min, float max);
    // False (and a warning in the log) when value differs from expected.
    bool IsEqual(unsigned value, const char* name, int handle, unsigned expected);

  protected:
    bool usingDefaultValues_ = false;
    int calLoadError_ = 0;  // the code that caused the use of default constants
};

#pragma once
// Base of the device calibrators (the device object owns one once a stream has started).
class CalibrationStrategy {
  public:
    virtual ~CalibrationStrategy() = default;
    void SetCalLoadError(int code) { calLoadError_ = code; }
    bool IsUsingDefaultValues() const { return usingDefaultValues_; }
    int GetReasonUsingDefaultValues() const { return calLoadError_; }

  protected:
    bool usingDefaultValues_ = false;
    int calLoadError_ = 0;  // the code that caused the use of default constants
};

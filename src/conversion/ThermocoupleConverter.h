#pragma once
// One thermocouple type: voltage of the thermocouple (volts) against the temperature of its
// hot junction (°C), both referred to a cold junction at 0 °C.
class ThermocoupleConverter {
  public:
    virtual ~ThermocoupleConverter() = default;
    // °C for a thermocouple voltage in volts; throws 1311 outside every voltage interval.
    virtual double VoltsToTemp(double volts) = 0;
    // Volts for a temperature in °C; throws 1310 outside every temperature interval.
    virtual double TempToVolts(double celsius) = 0;
};

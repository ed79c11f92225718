#pragma once
// The names the constants file uses for data types and device models, the device matching
// rule, and the register width of each data type.

// Data-type code of an upper-case type name ("FLOAT32" -> 3); false when unknown.
bool DataTypeFromName(const char* upperName, int* type);
// Device-type code of an upper-case device name ("K7" -> 7); false when unknown. There is
// no name for "any" (0) or the K-series family (84).
bool DeviceTypeFromName(const char* upperName, int* deviceType);

// Whether `wanted` covers `actual`: 0 covers every type, 84 (K-series) covers 4, 7, 8 and
// 84, otherwise the two must be equal. Not symmetric.
bool DeviceTypeMatches(int wanted, int actual);

// Modbus registers one value of a numeric type occupies; throws 1259 for STRING, BYTE and
// unknown codes.
int RegistersPerValue(int type);

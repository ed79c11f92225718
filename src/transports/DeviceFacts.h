#pragma once
// What the packet code needs to know about the device behind a connection, taken from the
// connection and its device attributes when a request starts. Plain data, so that packet
// operations depend on no concrete transport or registry class.
struct DeviceFacts {
    int deviceType = -1;         // ZRN_dt* code; -1 while not known, -4 for the demo device
    int packetMaxNumBytes = 62;  // largest packet the link takes or answers
    int userMaxNumBytes = 62;    // largest request the caller's frames may fill (split limit)
    int userHandle = 0;          // for log lines
    int connectionType = 0;      // internal connection type (ANY, USB, NETWORK, ETHERNET, WIFI)
    float firmware = 0.0f;       // firmware version
};

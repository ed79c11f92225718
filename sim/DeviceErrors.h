// Error codes the simulated device reports in its error records (its own codes, passed through
// to applications unchanged), and the addresses of the registers it always has.
#pragma once

namespace zrnsim {

enum DeviceError {
    kErrInvalidAddress = 2390,   // no register at the address (Modbus exception 2)
    kErrReadOnly = 2391,         // write to a read-only register (exception 3)
    kErrPacketTooLarge = 2392,   // request or response over the link's packet limit (exception 3)
    kErrMalformed = 2393,        // frames that run past the packet or have a bad type (exception 3)
    kErrIllegalFunction = 2394,  // function other than 3, 16 and 76 (exception 1)
    kErrStreamActive = 2395,     // stream enabled while it runs (exception 3)
    kErrStreamConfig = 2396,     // stream configuration refused at enable; the address names it
    kErrStreamOutConfig = 2397,  // stream-out register write the slot's state does not allow
    kErrStreamOutFull = 2398,    // more stream-out values than the buffer has room for
    kErrStreamNotRunning = 2620,  // stream disabled, or polled, while no stream runs
};

enum ModbusException {
    kExcIllegalFunction = 1,
    kExcIllegalAddress = 2,
    kExcIllegalValue = 3,
};

enum BuiltinAddress {
    kAddrProductId = 65000,
    kAddrConnectionType = 49600,
    kAddrPacketUsb = 49900,
    kAddrPacketEthernet = 49910,
    kAddrPacketWifi = 49920,
    kAddrSerial = 60028,
    kAddrFirmware = 60004,
    kAddrHardwareInstalled = 60010,
    kAddrName = 60500,
    kAddrFlashPointer = 61810,
    kAddrFlashData = 61812,
    kAddrErrorRecords = 55000,  // 4 registers per slot
    kAddrRangeBase = 40000,     // range of the analog input at a: 40000 + a
    kAddrStreamFirst = 4000,    // stream block; the stream engine serves its active registers
    kAddrStreamLast = 4999,
};

constexpr int kErrorSlots = 10;  // slots whose record lies below 55040

}  // namespace zrnsim

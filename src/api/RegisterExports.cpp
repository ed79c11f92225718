// Register family, by address: single values, several frames in one request, arrays split
// into packet-sized chunks, byte arrays and strings.
#include <vector>

#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "api/RegisterAccess.h"

extern "C" {

// Value serves as a one-element array: count 1 reads a single value of Type into it. Each export
// runs its work inside zrn::RunExport with ZRN_SITE and returns what that gives back.
ZRN_API int ZRN_eReadAddress(int Handle, int Address, int Type, double* Value) {
    return zrn::RunExport(
        ZRN_SITE, [&] { return zrn::ReadWriteValues(Handle, Address, Type, 1, Value, ZRN_READ); });
}

// Value arrives by value, so its address is a one-element array local to this call; the write path
// gets a pointer without the caller supplying one.
ZRN_API int ZRN_eWriteAddress(int Handle, int Address, int Type, double Value) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::ReadWriteValues(Handle, Address, Type, 1, &Value, ZRN_WRITE);
    });
}

// NumValues goes through unchanged, so aValues must hold that many values of Type, all from the
// one Address.
ZRN_API int ZRN_ReadValues(int Handle, int Address, int Type, int NumValues, double* aValues) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::ReadWriteValues(Handle, Address, Type, NumValues, aValues, ZRN_READ);
    });
}

ZRN_API int ZRN_WriteValues(int Handle, int Address, int Type, int NumValues, double* aValues) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::ReadWriteValues(Handle, Address, Type, NumValues, aValues, ZRN_WRITE);
    });
}

// The caller's own direction and count arrays go straight to Addresses, one entry per frame;
// aNumValues is writable here but Addresses takes it as const.
ZRN_API int ZRN_eAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                           const int* aWrites, int* aNumValues, double* aValues,
                           int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::Addresses(Handle, NumFrames, aAddresses, aTypes, aWrites, aNumValues, aValues,
                              ErrorAddress);
    });
}

ZRN_API int ZRN_eReadAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                               double* aValues, int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // At least one entry, so that a frame count below 1 is reported as such.
        std::size_t n = NumFrames > 0 ? static_cast<std::size_t>(NumFrames) : 1;
        // Every frame is a one-value read, matching the single aValues entry per address.
        std::vector<int> directions(n, ZRN_READ);
        std::vector<int> counts(n, 1);
        return zrn::Addresses(Handle, NumFrames, aAddresses, aTypes, directions.data(),
                              counts.data(), aValues, ErrorAddress);
    });
}

ZRN_API int ZRN_eWriteAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                                const double* aValues, int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // Sized as in the read form, while NumFrames itself goes to Addresses unchanged.
        std::size_t n = NumFrames > 0 ? static_cast<std::size_t>(NumFrames) : 1;
        std::vector<int> directions(n, ZRN_WRITE);
        std::vector<int> counts(n, 1);
        // Copied so that the caller's values are never written.
        std::vector<double> values(n, 0.0);
        // Only a positive count copies; a null aValues is passed on as null rather than as the
        // zero-filled copy.
        if (aValues && NumFrames > 0) values.assign(aValues, aValues + NumFrames);
        return zrn::Addresses(Handle, NumFrames, aAddresses, aTypes, directions.data(),
                              counts.data(), aValues ? values.data() : nullptr, ErrorAddress);
    });
}

// NumValues values of one Type at one Address go to AddressArray, which splits them into
// packet-sized chunks.
ZRN_API int ZRN_eReadAddressArray(int Handle, int Address, int Type, int NumValues, double* aValues,
                                  int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::AddressArray(Handle, Address, Type, NumValues, aValues, ErrorAddress, ZRN_READ);
    });
}

ZRN_API int ZRN_eWriteAddressArray(int Handle, int Address, int Type, int NumValues,
                                   const double* aValues, int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // The pipeline never writes into a write frame's values; the cast only meets the
        // shared signature.
        return zrn::AddressArray(Handle, Address, Type, NumValues, const_cast<double*>(aValues),
                                 ErrorAddress, ZRN_WRITE);
    });
}

// No Type argument: ReadByteArray fixes the type, and NumBytes counts bytes rather than values.
ZRN_API int ZRN_eReadAddressByteArray(int Handle, int Address, int NumBytes, char* aBytes,
                                      int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::ReadByteArray(Handle, Address, NumBytes, aBytes, ErrorAddress);
    });
}

ZRN_API int ZRN_eWriteAddressByteArray(int Handle, int Address, int NumBytes, const char* aBytes,
                                       int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::WriteByteArray(Handle, Address, NumBytes, aBytes, ErrorAddress);
    });
}

// String must have room for the 50 bytes ReadString fills.
ZRN_API int ZRN_eReadAddressString(int Handle, int Address, char* String) {
    return zrn::RunExport(ZRN_SITE, [&] { return zrn::ReadString(Handle, Address, String); });
}

// WriteString takes no type, so the address is used as given with no check that it is a string
// register.
ZRN_API int ZRN_eWriteAddressString(int Handle, int Address, const char* String) {
    return zrn::RunExport(ZRN_SITE, [&] { return zrn::WriteString(Handle, Address, String); });
}

}  // extern "C"

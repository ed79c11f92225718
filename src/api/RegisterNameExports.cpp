// Register family, by name: each name is resolved through the register constants (an
// unresolved name fails with the constants' code), then the address form runs.
#include <vector>

#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "api/RegisterAccess.h"
#include "pipeline/TypeConverter.h"

namespace {

// Resolves count names; throws the constants' code on failure.
void Resolve(int count, const char** names, int* addresses, int* types) {
    // A nonzero code from the constants is thrown as a plain int, the same form the exports'
    // lambdas use for their own error codes, so callers need no return check.
    int code = ZRN_NamesToAddresses(count, names, addresses, types);
    if (code != 0) throw code;
}

// Holds one resolved name; the -1 defaults are never returned, because a failed resolve throws
// before Resolve returns.
struct Register {
    int address = -1;
    int type = -1;
};

// The single name is passed as a one-element array of names.
Register Resolve(const char* name) {
    Register r;
    Resolve(1, &name, &r.address, &r.type);
    return r;
}

// Sizes the per-frame vectors so they are never empty and data() gives real storage; the frame
// count itself is passed on unchanged. Example: 5 gives 5, while 0 or -3 gives 1.
std::size_t AtLeastOne(int n) {
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

// Every name is resolved before Addresses is called, so one unknown name fails the whole request
// and Addresses is never reached.
int Names(int handle, int numFrames, const char** names, const int* directions, const int* counts,
          double* values, int* errorAddress) {
    std::vector<int> addresses(AtLeastOne(numFrames)), types(AtLeastOne(numFrames));
    Resolve(numFrames, names, addresses.data(), types.data());
    return zrn::Addresses(handle, numFrames, addresses.data(), types.data(), directions, counts,
                          values, errorAddress);
}

// Builds the uniform arrays the read-all and write-all forms need: the same direction in every
// frame and one value per frame.
int SameDirectionNames(int handle, int numFrames, const char** names, double* values,
                       int* errorAddress, int direction) {
    std::vector<int> directions(AtLeastOne(numFrames), direction), counts(AtLeastOne(numFrames), 1);
    return Names(handle, numFrames, names, directions.data(), counts.data(), values, errorAddress);
}

}  // namespace

extern "C" {

ZRN_API int ZRN_eReadName(int Handle, const char* Name, double* Value) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // The resolved type drives the conversion, so the caller gives only the name.
        Register r = Resolve(Name);
        return zrn::ReadWriteValues(Handle, r.address, r.type, 1, Value, ZRN_READ);
    });
}

ZRN_API int ZRN_eWriteName(int Handle, const char* Name, double Value) {
    return zrn::RunExport(ZRN_SITE, [&] {
        Register r = Resolve(Name);
        return zrn::ReadWriteValues(Handle, r.address, r.type, 1, &Value, ZRN_WRITE);
    });
}

// The caller's aWrites and aNumValues go through as the per-frame directions and counts; only the
// names are turned into addresses and types.
ZRN_API int ZRN_eNames(int Handle, int NumFrames, const char** aNames, const int* aWrites,
                       int* aNumValues, double* aValues, int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return Names(Handle, NumFrames, aNames, aWrites, aNumValues, aValues, ErrorAddress);
    });
}

ZRN_API int ZRN_eReadNames(int Handle, int NumFrames, const char** aNames, double* aValues,
                           int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return SameDirectionNames(Handle, NumFrames, aNames, aValues, ErrorAddress, ZRN_READ);
    });
}

ZRN_API int ZRN_eWriteNames(int Handle, int NumFrames, const char** aNames, const double* aValues,
                            int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // Copied so that the caller's values are never written.
        std::vector<double> values(AtLeastOne(NumFrames), 0.0);
        if (aValues && NumFrames > 0) values.assign(aValues, aValues + NumFrames);
        // A null aValues stays null rather than becoming the zero-filled copy.
        return SameDirectionNames(Handle, NumFrames, aNames, aValues ? values.data() : nullptr,
                                  ErrorAddress, ZRN_WRITE);
    });
}

// The name's resolved type applies to every value in the array.
ZRN_API int ZRN_eReadNameArray(int Handle, const char* Name, int NumValues, double* aValues,
                               int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        Register r = Resolve(Name);
        return zrn::AddressArray(Handle, r.address, r.type, NumValues, aValues, ErrorAddress,
                                 ZRN_READ);
    });
}

ZRN_API int ZRN_eWriteNameArray(int Handle, const char* Name, int NumValues, const double* aValues,
                                int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        Register r = Resolve(Name);
        return zrn::AddressArray(Handle, r.address, r.type, NumValues, const_cast<double*>(aValues),
                                 ErrorAddress, ZRN_WRITE);
    });
}

ZRN_API int ZRN_eReadNameByteArray(int Handle, const char* Name, int NumBytes, char* aBytes,
                                   int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // Only the address is used; the resolved type is dropped because the byte path sets its
        // own type.
        return zrn::ReadByteArray(Handle, Resolve(Name).address, NumBytes, aBytes, ErrorAddress);
    });
}

ZRN_API int ZRN_eWriteNameByteArray(int Handle, const char* Name, int NumBytes, const char* aBytes,
                                    int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::WriteByteArray(Handle, Resolve(Name).address, NumBytes, aBytes, ErrorAddress);
    });
}

ZRN_API int ZRN_eReadNameString(int Handle, const char* Name, char* String) {
    return zrn::RunExport(ZRN_SITE, [&] {
        Register r = Resolve(Name);
        // The name form checks the register's type before any device access; the address form
        // cannot, having no type.
        TypeConverter::ThrowIfNotString(r.type);
        return zrn::ReadString(Handle, r.address, String);
    });
}

ZRN_API int ZRN_eWriteNameString(int Handle, const char* Name, const char* String) {
    return zrn::RunExport(ZRN_SITE, [&] {
        Register r = Resolve(Name);
        TypeConverter::ThrowIfNotString(r.type);
        return zrn::WriteString(Handle, r.address, String);
    });
}

}  // extern "C"

// Register and error constants exports: names to addresses and types, constant look-ups,
// loading the constants file or a JSON text, and error texts.
#include <cstring>
#include <string>
#include <unordered_map>

#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "constants/ErrorInterpreter.h"
#include "constants/ModbusInterpreter.h"
#include "services/Logger.h"

namespace {
const char* const kUnknownErrorText = "An unknown error has occurred in ZRN_ErrorToString";

// Both accessors load their constants on first use, from any file.
std::shared_ptr<ModbusInterpreter> Registers() {
    return ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE);
}

std::shared_ptr<ErrorInterpreter> Errors() {
    return ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE);
}

// `out` must hold ZRN_ERROR_STRING_SIZE bytes.
void CopyErrorText(const std::string& text, char* out) {
    const std::size_t n = std::min<std::size_t>(text.size(), ZRN_ERROR_STRING_SIZE - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}
}  // namespace

extern "C" {

// Every name is checked for null before NumFrames is judged; with NumFrames ≤ 0 that loop does not
// run. Addresses and Types are not checked here.
ZRN_API int ZRN_NamesToAddresses(int NumFrames, const char** RegisterNames, int* Addresses,
                                 int* Types) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!RegisterNames) return ZRNE_NULL_POINTER;
        for (int i = 0; i < NumFrames; ++i)
            if (!RegisterNames[i]) return ZRNE_NULL_POINTER;
        if (NumFrames <= 0) {
            ZrnLog(ZRN_ERROR, "NumFrames must be greater than 0");
            return ZRNE_INVALID_PARAMETER;
        }
        Registers()->NamesToAddressesAndTypes(NumFrames, RegisterNames, Addresses, Types);
        return ZRNE_NOERROR;
    });
}

// The single-name form forwards as a one-element array.
ZRN_API int ZRN_NameToAddress(const char* Name, int* Address, int* Type) {
    return ZRN_NamesToAddresses(1, &Name, Address, Type);
}

ZRN_API int ZRN_AddressToType(int Address, int* Type) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!Type) return ZRNE_NULL_POINTER;
        *Type = Registers()->AddressToType(Address);
        return ZRNE_NOERROR;
    });
}

// An address whose look-up throws an int gets type −1, and the loop goes on. For example, {valid,
// bad, valid} yields {type, −1, type} and returns ZRNE_INVALID_ADDRESS.
ZRN_API int ZRN_AddressesToTypes(int NumAddresses, const int* Addresses, int* Types) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!Addresses || !Types) return ZRNE_NULL_POINTER;
        if (NumAddresses <= 0) {
            ZrnLog(ZRN_ERROR, "NumAddresses must be greater than 0");
            return ZRNE_INVALID_PARAMETER;
        }
        auto registers = Registers();
        int result = ZRNE_NOERROR;
        for (int i = 0; i < NumAddresses; ++i) {
            try {
                Types[i] = registers->AddressToType(Addresses[i]);
            } catch (int) {
                Types[i] = -1;
                result = ZRNE_INVALID_ADDRESS;
            }
        }
        return result;
    });
}

ZRN_API int ZRN_LookupConstantValue(const char* Scope, const char* ConstantName,
                                    double* ConstantValue) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!Scope || !ConstantName || !ConstantValue) return ZRNE_NULL_POINTER;
        Registers()->GetConstantValue(Scope, ConstantName, ConstantValue);
        return ZRNE_NOERROR;
    });
}

ZRN_API int ZRN_LookupConstantName(const char* Scope, double ConstantValue, char* ConstantName) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!Scope || !ConstantName) return ZRNE_NULL_POINTER;
        Registers()->GetConstantName(Scope, ConstantValue, ConstantName);
        return ZRNE_NOERROR;
    });
}

// The two loads are tried independently, so a failure in the error constants does not stop the
// register constants from loading. The call always returns ZRNE_NOERROR.
ZRN_API int ZRN_LoadConstants(void) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // Failures stay recorded as each half's load status and surface at the next look-up.
        try {
            ErrorInterpreter::GetInterpreter(Interpreter::LOAD_NOW_AND_WAIT, Interpreter::ANY_FILE);
        } catch (int) {
        }
        try {
            ModbusInterpreter::GetInterpreter(Interpreter::LOAD_NOW_AND_WAIT,
                                              Interpreter::ANY_FILE);
        } catch (int) {
        }
        return ZRNE_NOERROR;
    });
}

// Loading from a file is done by setting the constants-file configuration name.
ZRN_API int ZRN_LoadConstantsFromFile(const char* FileName) {
    return ZRN_WriteLibraryConfigStringS(ZRN_CONSTANTS_FILE, FileName);
}

// An int thrown by the error half is kept, and the register half still runs. An exception from the
// register half goes to RunExport. When nothing throws, the error half's code is returned.
ZRN_API int ZRN_LoadConstantsFromString(const char* JsonString) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!JsonString) return ZRNE_NULL_POINTER;
        int errorHalf = ZRNE_NOERROR;
        try {
            Errors()->LoadStringIfHasErrorConstants(JsonString);
        } catch (int code) {
            errorHalf = code;
        }
        Registers()->LoadStringIfHasModbusConstants(JsonString);
        return errorHalf;
    });
}

// There is no return code here: a null buffer is only logged, and any exception writes the fixed
// unknown-error text.
ZRN_API void ZRN_ErrorToString(int ErrorCode, char* ErrorString) {
    if (!ErrorString) {
        ZrnLog(ZRN_ERROR, "ZRN_ErrorToString has received a null ErrorString. ErrorCode is " +
                              std::to_string(ErrorCode) + ".");
        return;
    }
    try {
        CopyErrorText(Errors()->ErrorCodeToString(ErrorCode, ZRN_ERROR_STRING_SIZE), ErrorString);
    } catch (...) {
        CopyErrorText(kUnknownErrorText, ErrorString);
    }
}

}  // extern "C"

// texts[ErrorCode] is reassigned on each call, so a pointer stays valid until the same thread asks
// for the same code again.
ZRN_API const char* ZRN_ErrorToString(int ErrorCode) {
    // One text per code and thread: a request from another thread never frees the text this
    // thread is still reading, and nothing here depends on the singletons' lifetime.
    thread_local std::unordered_map<int, std::string> texts;
    try {
        std::string text = Errors()->ErrorCodeToString(ErrorCode, ZRN_ERROR_STRING_SIZE);
        std::string& kept = texts[ErrorCode];
        kept = std::move(text);
        return kept.c_str();
    } catch (...) {
        // Failures return the string literal, which has static lifetime.
        return kUnknownErrorText;
    }
}

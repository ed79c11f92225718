// Arbitrary text loaded as constants (the ZRN_LoadConstantsFromString path), followed by the
// look-ups and error texts that read what the load left behind. Nothing may crash, leak or
// trip a sanitizer, whatever the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CorvaneM.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No constants file: look-ups after a failed load retry a file that is not there.
    if (!std::getenv("ZRN_LIBRARY_DIR")) {
        static char dir[] = "/tmp/zrn-fuzz-XXXXXX";
        if (mkdtemp(dir)) setenv("ZRN_LIBRARY_DIR", dir, 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZRN_LoadConstantsFromString(text.c_str());

    const char* names[] = {"AIN0", "X3", "A#(0:3)", " 'AIN0005' ", ""};
    int addresses[5];
    int types[5];
    ZRN_NamesToAddresses(5, names, addresses, types);
    int type = 0;
    for (int address : {0, 1, 2, 100, 4500, 65535, -1}) ZRN_AddressToType(address, &type);
    double value = 0;
    ZRN_LookupConstantValue("AIN0", "default", &value);
    ZRN_LookupConstantValue("K7:REG", "A", &value);
    char name[ZRN_MAX_NAME_SIZE];
    ZRN_LookupConstantName("REG", 1.0, name);
    char error[ZRN_ERROR_STRING_SIZE];
    for (int code : {ZRNE_INVALID_CONSTANTS_FILE, ZRNE_INVALID_NAME, ZRNE_INVALID_ADDRESS, 1305, 0})
        ZRN_ErrorToString(code, error);
    return 0;
}

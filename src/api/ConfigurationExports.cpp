// Configuration exports: keys by name, the string-valued keys, and configuration files.
#include <algorithm>
#include <cstring>

#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "services/ConfigurationsDictionary.h"
#include "services/LibraryConfigurations.h"

namespace {
// `out` must hold ZRN_CONFIG_STRING_SIZE bytes, since up to that size minus one bytes plus the
// terminator are written.
void CopyOut(const std::string& text, char* out) {
    // Longer values are cut to fit the caller's buffer; the result is always terminated.
    const std::size_t n =
        std::min(text.size(), static_cast<std::size_t>(ZRN_CONFIG_STRING_SIZE - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}
}  // namespace

extern "C" {

ZRN_API int ZRN_WriteLibraryConfigS(const char* Parameter, const double Value) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // The null check sits inside the lambda, so it comes back as a return code through
        // RunExport.
        if (!Parameter) return ZRNE_NULL_POINTER;
        auto config = LibraryConfigurations::GetInstance();
        // Update returning false is reported as an unknown configuration name.
        return config->Update(Parameter, Value) ? ZRNE_NOERROR : ZRNE_INVALID_CONFIG_NAME;
    });
}

// Both pointers are checked before the registry is reached.
ZRN_API int ZRN_WriteLibraryConfigStringS(const char* Parameter, const char* String) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!Parameter || !String) return ZRNE_NULL_POINTER;
        auto config = LibraryConfigurations::GetInstance();
        return config->WriteString(Parameter, String) ? ZRNE_NOERROR : ZRNE_INVALID_CONFIG_NAME;
    });
}

ZRN_API int ZRN_ReadLibraryConfigS(const char* Parameter, double* Value) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!Parameter || !Value) return ZRNE_NULL_POINTER;
        // Answered before any registry look-up.
        if (EqualsIgnoringCase(Parameter, ZRN_LIBRARY_VERSION)) {
            *Value = LibraryConfigurations::LIBRARY_VERSION;
            return ZRNE_NOERROR;
        }
        *Value = LibraryConfigurations::GetInstanceReference().GetAndConvertToDouble(Parameter);
        return ZRNE_NOERROR;
    });
}

ZRN_API int ZRN_ReadLibraryConfigStringS(const char* Parameter, char* string) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!Parameter || !string) return ZRNE_NULL_POINTER;
        // The text read is cut to the caller's buffer by CopyOut.
        CopyOut(LibraryConfigurations::GetInstance()->ReadString(Parameter), string);
        return ZRNE_NOERROR;
    });
}

ZRN_API int ZRN_LoadConfigurationFile(const char* FileName) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!FileName) return ZRNE_NULL_POINTER;
        LibraryConfigurations::GetInstance()->LoadFile(FileName);
        return ZRNE_NOERROR;
    });
}

}  // extern "C"

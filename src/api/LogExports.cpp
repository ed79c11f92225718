// Exports of the log family.
#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"

extern "C" {

ZRN_API int ZRN_Log(int Level, const char* String) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // A null string returns the code instead of throwing. Otherwise the result is the logger's
        // status after the write.
        if (!String) return ZRNE_NULL_POINTER;
        Logger* logger = Logger::GetLoggerRaw();
        logger->Log(Level, String);
        return logger->GetStatus();
    });
}

ZRN_API int ZRN_ResetLog(void) {
    return zrn::RunExport(ZRN_SITE, [&] {
        Logger* logger = Logger::GetLoggerRaw();
        const int before = logger->GetStatus();
        // The result is the status from before the reset, and the reset runs only when that status
        // is ZRNE_NOERROR.
        if (before == ZRNE_NOERROR) logger->ResetLog();  // throws 202 when it fails
        return before;
    });
}

}  // extern "C"

ZRN_API void ZRN_SetLogLevel(int Level) {
    // No code is returned. Any failure in the setter is swallowed by RunSilentExport.
    zrn::RunSilentExport([&] { LibraryConfigurations::GetInstance()->SetLogLevel(Level); });
}

ZRN_API void ZRN_SetLogMode(int Mode) {
    zrn::RunSilentExport([&] { LibraryConfigurations::GetInstance()->SetLogMode(Mode); });
}

// Thermocouple conversion: needs no device and no other library state.
#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "conversion/ThermocoupleConverterManager.h"

extern "C" {

ZRN_API int ZRN_TCVoltsToTemp(int TCType, double TCVolts, double CJTempK, double* pTCTempK) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // A null output is refused like every other required pointer, before any work.
        if (!pTCTempK) throw ZRNE_NULL_POINTER;
        ThermocoupleConverterManager::GetInstance().TCVoltsToTemp(TCType, TCVolts, CJTempK,
                                                                  pTCTempK);
        return 0;
    });
}

}  // extern "C"

// Open family: opening every device of a kind at once.
#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "api/ExportFrame.h"
#include "core/OpenAdapter.h"

extern "C" {

ZRN_API int Internal_ZRN_OpenAll(int DeviceType, int ConnectionType, int* NumOpened, int* aHandles,
                                 int* NumErrors, int* InfoHandle, const char** Info) {
    return zrn::RunExport(ZRN_SITE, [&] {
        OpenAdapter adapter(DeviceType, ConnectionType, "ZRN_idANY");
        zrn::GetFactory()->OpenAll(&adapter, NumOpened, aHandles, NumErrors, InfoHandle, Info);
        return 0;
    });
}

}  // extern "C"

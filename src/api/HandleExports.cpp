// Handle family: closing devices, listing the open handles, open mode, reconnect callbacks,
// info handles.
#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "api/ExportFrame.h"
#include "core/InfoHandleManager.h"

extern "C" {

ZRN_API int ZRN_Close(int Handle) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // Any int code the factory throws, for an unknown handle or a failed close, becomes this
        // call's return value through RunExport.
        zrn::GetFactory()->Close(Handle, CLOSE_AND_UNREGISTER);
        return 0;
    });
}

ZRN_API int ZRN_CloseAll(void) {
    return zrn::RunExport(ZRN_SITE, [&] {
        zrn::GetFactory()->CloseAll();
        return 0;
    });
}

ZRN_API int Internal_ZRN_GetHandles(int* InfoHandle, const char** Info) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // Null outputs would be written through; refuse them instead.
        if (!InfoHandle || !Info) throw ZRNE_NULL_POINTER;
        zrn::GetFactory()->GetOpenHandles(InfoHandle, Info);
        return 0;
    });
}

ZRN_API int Internal_ZRN_SetOpenMode(int Handle, int Mode) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // Only the two named modes pass. The check comes before the lookup, so a bad mode is
        // refused even for an unknown handle.
        if (Mode != ZRN_DEVICE_MODE_NORMAL && Mode != ZRN_DEVICE_MODE_AUTO_YIELD)
            throw ZRNE_INVALID_PARAMETER;
        zrn::GetDevice(Handle)->SetMode(Mode);
        return 0;
    });
}

ZRN_API int ZRN_RegisterDeviceReconnectCallback(int Handle, void (*Callback)(int)) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // This uses the plain lookup, so registering a callback does not try to restore the
        // device's connection first.
        zrn::GetDevice(Handle)->RegisterReconnectCallback(Callback);
        return 0;
    });
}

ZRN_API int ZRN_CleanInfo(int InfoHandle) {
    return zrn::RunExport(ZRN_SITE, [&] {
        InfoHandleManager::GetInfoHandleManager()->CleanInfo(InfoHandle);
        return 0;
    });
}

}  // extern "C"

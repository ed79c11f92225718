// The status reports of the two user address files.
#include <json/json.h>

#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "core/AddressFileParsers.h"
#include "core/InfoHandleManager.h"
#include "services/LibraryConfigurations.h"

namespace {

// Registers the report and returns its "errorCode". A file never loaded (the default files
// are loaded only after a start-up file) has no report yet: it reads as not opened.
int HandOutStatus(std::string status, int* infoHandle, const char** info) {
    if (!infoHandle || !info) throw ZRNE_NULL_POINTER;
    if (status.empty())
        status = AddressFileParsers::StatusText(ZRNE_CONFIG_FILE_NOT_FOUND, AddressFileContent{},
                                                "", "File not loaded");
    auto manager = InfoHandleManager::GetInfoHandleManager();
    const int handle = manager->RegisterInfo(status);
    *infoHandle = handle;
    *info = manager->GetInfo(handle);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(status.data(), status.data() + status.size(), &root, &errors) ||
        !root.isObject() || !root["errorCode"].isInt())
        throw ZRNE_UNKNOWN_ERROR;
    return root["errorCode"].asInt();
}

}  // namespace

extern "C" {

ZRN_API int ZRN_GetSpecificIPsInfo(int* InfoHandle, const char** Info) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return HandOutStatus(LibraryConfigurations::GetInstance()->GetSpecificIPsStatus(),
                             InfoHandle, Info);
    });
}

ZRN_API int ZRN_GetDeepSearchInfo(int* InfoHandle, const char** Info) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return HandOutStatus(LibraryConfigurations::GetInstance()->GetDeepSearchIPsStatus(),
                             InfoHandle, Info);
    });
}

}  // extern "C"

// Feeds arbitrary text to the auto-IPs reader as if it were the file: the JSON reading, the
// entries, the merge of notifications with the expiry of failed days, and the writing back.
// Bad text and bad entries must become recorded codes, never a crash or an escaping exception;
// what is written back must read again without loss.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzLibraryDir.h"
#include "core/NetworkStateManager.h"
#include "core/RequestResults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zrnfuzz::UseTemporaryLibraryDir();
    static const std::string path =
        std::string(std::getenv("ZRN_LIBRARY_DIR")) + "fuzz_auto_ips.json";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    Json::Value root;
    try {
        root = NetworkStateManager::ParseFile(path);
    } catch (const AutoIPsFailure& failure) {
        if (failure.code != 1316 && failure.code != 1317) __builtin_trap();
        return 0;
    }
    RequestResults results;
    std::vector<NetworkResponse> list;
    NetworkStateManager::ParseJsonAutoIPs(root, &list, &results);

    NetworkNotifications notifications;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i % 3 == 0) notifications.failedAddresses.insert(list[i].address);
        if (i % 3 == 1) notifications.succeededAddresses.insert(list[i].address);
    }
    NetworkStateManager::ProcessNotifications(notifications, &list,
                                              boost::gregorian::date(2026, 1, 1));
    Json::Value written(Json::objectValue);
    written["autoIPs"] = NetworkStateManager::JsonifyAutoIPs(list);
    RequestResults again;
    std::vector<NetworkResponse> reread;
    NetworkStateManager::ParseJsonAutoIPs(written, &reread, &again);
    if (reread.size() != list.size() || again.GetNumErrors() != 0) __builtin_trap();
    return 0;
}

// Process coordination for the library's own tools: the instances of this computer as the
// coordination table knows them.
#include <json/value.h>
#include <json/writer.h>

#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "api/ExportFrame.h"
#include "core/InfoHandleManager.h"
#include "platform/Platform.h"
#include "platform/PlatformFactory.h"
#include "rpc/ZRMetaAgent.h"
#include "services/LibraryConfigurations.h"

namespace {

Json::Value Describe(const corvane::ProcessDescription& process) {
    // One process-table row: its id, name and port as a JSON object.
    Json::Value entry(Json::objectValue);
    entry["processId"] = process.process_id();
    entry["processName"] = process.process_name();
    entry["mumblePort"] = process.mumble_port();
    return entry;
}

std::string ProcessTableText(DeviceFactory& factory) {
    // Builds one line of compact JSON. It holds enabled, running, this process's id, anchor (false
    // unless the agent runs) and a processes array, which stays empty when the agent is not
    // running.
    const bool enabled = LibraryConfigurations::GetInstance()->GetBool(ZRN_RPC_ENABLE);
    // As a search would: the agent joins the others when coordination is on.
    if (enabled) factory.MetaAgentInit();
    Json::Value root(Json::objectValue);
    root["enabled"] = enabled;
    root["running"] = factory.IsMetaAgentRunning();
    root["processId"] = static_cast<Json::UInt>(PlatformFactory::GetPlatform()->GetPID());
    root["anchor"] = false;
    Json::Value processes(Json::arrayValue);
    // Asked again after MetaAgentInit, so an agent started just above is seen here.
    if (factory.IsMetaAgentRunning()) {
        ZRMetaAgent& agent = factory.MetaAgent();
        root["anchor"] = agent.IsAnchor();
        const corvane::ProcessDescriptions table = agent.GetProcessTable();
        for (const auto& entry : table.process_descriptions())
            processes.append(Describe(entry.second));
    }
    root["processes"] = processes;
    Json::StreamWriterBuilder builder;
    // Empty indentation gives single-line output, and the added newline ends that line.
    builder["indentation"] = "";
    return Json::writeString(builder, root) + "\n";
}

}  // namespace

extern "C" {

ZRN_API int Internal_ZRN_GetProcesses(int* InfoHandle, const char** Info) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!InfoHandle || !Info) throw ZRNE_NULL_POINTER;
        auto manager = InfoHandleManager::GetInfoHandleManager();
        // The text is registered with the info handle manager. *Info is what the manager returns
        // for the new handle, and ZRN_CleanInfo takes that same handle.
        const int handle = manager->RegisterInfo(ProcessTableText(*zrn::GetFactory()));
        *InfoHandle = handle;
        *Info = manager->GetInfo(handle);
        return 0;
    });
}

}  // extern "C"

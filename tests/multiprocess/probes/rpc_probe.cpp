// One library instance driven line by line over its standard input, for the tests of process
// coordination. Commands, one answer line each:
//   start            start the coordination agent -> "ok"
//   search           search USB for a K7 (starts the agent when enabled) -> "rc <code>"
//   state            "state <running> <anchor> <own pid> <pid of each table entry>..."
//   set KEY VALUE    ZRN_WriteLibraryConfigS -> "rc <code>"
//   holdmutex NAME   lock the named mutex and never release it -> "held"
//   open T C I       ZRN_OpenS(T, C, I) -> "rc <code> <handle>"
//   openall T C      Internal_ZRN_OpenAll(T, C) -> "rc <code> <opened> <info on one line>"
//   mode H M         Internal_ZRN_SetOpenMode -> "rc <code>"
//   read H ADDRESS   ZRN_eReadAddress as UINT32 -> "rc <code> <value>"
//   close H          ZRN_Close -> "rc <code>"
//   error CODE       ZRN_ErrorToString -> "text <text>"
//   port             "port <hand-over port>" (0 when the agent is not running)
//   ask PORT ID TYPE one hand-over question to the server at that loopback port, as another
//                    instance would ask it -> "status <code> released <0|1> handle <h>
//                    yielded <pid> <message>"
//   quit             leave through the library's normal teardown
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "CorvaneM.h"
#include "core/DeviceFactory.h"
#include "platform/Platform.h"
#include "platform/PlatformFactory.h"
#include "rpc/NamedMutexGuard.h"
#include "rpc/ZRMetaAgent.h"
#include "zrn.grpc.pb.h"

namespace {

DeviceFactory& Factory() {
    return *PlatformFactory::GetPlatform()->GetDeviceFactory();
}

std::string State() {
    DeviceFactory& factory = Factory();
    std::ostringstream out;
    const bool running = factory.IsMetaAgentRunning();
    out << "state " << running << ' ' << (running && factory.MetaAgent().IsAnchor()) << ' '
        << PlatformFactory::GetPlatform()->GetPID();
    if (running) {
        const corvane::ProcessDescriptions table = factory.MetaAgent().GetProcessTable();
        for (const auto& entry : table.process_descriptions()) out << ' ' << entry.first;
    }
    return out.str();
}

std::string Ask(int port, long long identifier, int type) {
    auto stub = corvane::MumbleService::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    corvane::DeviceDescriptionRequest request;
    request.mutable_requesting_process()->set_process_id(
        static_cast<uint32_t>(PlatformFactory::GetPlatform()->GetPID()));
    request.mutable_requesting_process()->set_process_name("probe");
    request.set_native_usb_identifier(identifier);
    request.set_device_type(type);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    corvane::DeviceResults reply;
    const grpc::Status status = stub->GetDevice(&context, request, &reply);
    const corvane::DeviceResult result =
        reply.device_results_size() > 0 ? reply.device_results(0) : corvane::DeviceResult();
    std::ostringstream out;
    out << "status " << status.error_code() << " released " << result.is_device_released()
        << " handle " << result.device_description().user_handle() << " yielded "
        << result.yielded_to().process_id() << ' ' << status.error_message();
    return out.str();
}

std::string OpenAll(int type, int connection) {
    int opened = 0, errors = 0, infoHandle = 0;
    int handles[128];
    const char* info = nullptr;
    const int code =
        Internal_ZRN_OpenAll(type, connection, &opened, handles, &errors, &infoHandle, &info);
    std::string text = info ? info : "";
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (infoHandle) ZRN_CleanInfo(infoHandle);
    return "rc " + std::to_string(code) + ' ' + std::to_string(opened) + ' ' + text;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string answer;
        if (command == "start") {
            Factory().MetaAgentInit();
            answer = "ok";
        } else if (command == "search") {
            // A USB open searches for devices, which starts the agent when enabled; no
            // device is expected on the bus, so the code is only reported.
            int handle = 0;
            answer = "rc " + std::to_string(ZRN_OpenS("K7", "USB", "ANY", &handle));
        } else if (command == "state") {
            answer = State();
        } else if (command == "set") {
            std::string key;
            double value = 0;
            in >> key >> value;
            answer = "rc " + std::to_string(ZRN_WriteLibraryConfigS(key.c_str(), value));
        } else if (command == "holdmutex") {
            std::string name;
            in >> name;
            new NamedMutexGuard(name, 1000);  // leaked on purpose: held until the process dies
            answer = "held";
        } else if (command == "open") {
            std::string type, connection, identifier;
            in >> type >> connection >> identifier;
            int handle = 0;
            const int code =
                ZRN_OpenS(type.c_str(), connection.c_str(), identifier.c_str(), &handle);
            answer = "rc " + std::to_string(code) + ' ' + std::to_string(handle);
        } else if (command == "openall") {
            int type = 0, connection = 0;
            in >> type >> connection;
            answer = OpenAll(type, connection);
        } else if (command == "mode") {
            int handle = 0, mode = 0;
            in >> handle >> mode;
            answer = "rc " + std::to_string(Internal_ZRN_SetOpenMode(handle, mode));
        } else if (command == "read") {
            int handle = 0, address = 0;
            in >> handle >> address;
            double value = 0;
            const int code = ZRN_eReadAddress(handle, address, ZRN_UINT32, &value);
            answer =
                "rc " + std::to_string(code) + ' ' + std::to_string(static_cast<long long>(value));
        } else if (command == "close") {
            int handle = 0;
            in >> handle;
            answer = "rc " + std::to_string(ZRN_Close(handle));
        } else if (command == "error") {
            int code = 0;
            in >> code;
            char text[ZRN_ERROR_STRING_SIZE] = "";
            ZRN_ErrorToString(code, text);
            answer = std::string("text ") + text;
        } else if (command == "port") {
            DeviceFactory& factory = Factory();
            answer =
                "port " + std::to_string(factory.IsMetaAgentRunning()
                                             ? factory.MetaAgent().GetOwnDescription().mumble_port()
                                             : 0);
        } else if (command == "ask") {
            int port = 0, type = 0;
            long long identifier = 0;
            in >> port >> identifier >> type;
            answer = Ask(port, identifier, type);
        } else if (command == "quit") {
            break;
        } else {
            answer = "unknown";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}

// One library instance driven line by line over its standard input, for the tests of process
// coordination. Commands, one answer line each:
//   start            start the coordination agent -> "ok"
//   search           search USB for a K7 (starts the agent when enabled) -> "rc <code>"
//   state            "state <running> <anchor> <own pid> <pid of each table entry>..."
//   set KEY VALUE    ZRN_WriteLibraryConfigS -> "rc <code>"
//   holdmutex NAME   lock the named mutex and never release it -> "held"
//   quit             leave through the library's normal teardown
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
        } else if (command == "quit") {
            break;
        } else {
            answer = "unknown";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}

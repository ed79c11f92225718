// zrn's commands: the parsed command line and the table of commands. A command lives in its
// own file and adds itself to the table with a static CommandRegistration, so adding one
// touches no other file.
#pragma once

#include <string>
#include <vector>

namespace zrntool {

struct Options {
    bool json = false;
    bool yield = false;  // opened devices may be handed to another process that asks
    std::string deviceType = "ANY";
    std::string connectionType = "ANY";
    std::vector<std::string> args;  // the command and its arguments
};

// Runs one command; returns the exit status, or -1 for a usage error (main prints the usage).
using CommandFunction = int (*)(const Options&);

struct Command {
    const char* name;
    CommandFunction run;
    const char* usage;  // one help line: the synopsis, padded to column 30, then the summary
    int order;          // place in the help; families in hundreds (device 100, library 900)
};

// The registered commands, sorted by order.
const std::vector<Command>& Commands();

struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

}  // namespace zrntool

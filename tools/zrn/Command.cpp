#include "Command.h"

#include <algorithm>

namespace zrntool {

namespace {
// A function-local table, so registrations from other files' static initialisers find it
// constructed whatever their order.
std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}
}  // namespace

const std::vector<Command>& Commands() {
    return Table();
}

CommandRegistration::CommandRegistration(const Command& command) {
    auto& table = Table();
    auto at =
        std::upper_bound(table.begin(), table.end(), command,
                         [](const Command& a, const Command& b) { return a.order < b.order; });
    table.insert(at, command);
}

}  // namespace zrntool

#pragma once
// Whether an open connection is the device an open request asks for.
class Connection;
class OpenAdapter;

namespace OpenMatch {
// 1221 for a connection that is neither USB nor network, 1267 for a demo adapter.
bool IsOpenMatch(const OpenAdapter& adapter, const Connection& connection);
// The same, false where it would throw.
bool IsOpenMatchNoThrow(const OpenAdapter& adapter, const Connection& connection);
}  // namespace OpenMatch

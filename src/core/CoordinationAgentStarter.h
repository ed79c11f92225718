#pragma once
// Search step: process coordination. Started by the first search when "ZRN_RPC_ENABLE" is
// set (the RPC agent provides it; until then nothing starts).
class CoordinationAgentStarter {
  public:
    virtual ~CoordinationAgentStarter() = default;
    virtual void StartIfEnabled() {}
};

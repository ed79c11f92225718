#pragma once
// The register half of the constants: every register of the constants file indexed by base
// address and by every name it answers to (ranged names expanded, alternative names
// included). Loads run on a background thread that holds the table's lock from the load
// decision to the end of the load, so lookups simply wait for a load in progress. Every
// lookup fails with the status of the last load when that load failed.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <json/value.h>

#include "constants/HandoffMutex.h"
#include "constants/Interpreter.h"
#include "constants/ModbusRegister.h"
#include "constants/NameIndex.h"

class ModbusInterpreter {
  public:
    // The singleton, created on first use after the configuration registry. Queues a load
    // when the load decision says so; with LOAD_NOW_AND_WAIT it waits for that load and
    // throws its status when it failed. fileName: "any", "default", a path, or null.
    static std::shared_ptr<ModbusInterpreter> GetInterpreter(Interpreter::LoadOption option,
                                                             const char* fileName);

    // Resolves `count` names; either output array may be null. Unresolved names get -1/-1
    // and make the call throw 1294 after the others are filled in.
    void NamesToAddressesAndTypes(int count, const char* const* names, int* addresses, int* types);
    // 1250 when no register covers the address (the address is then left for the error
    // text of 1250).
    int AddressToType(int address);
    // The name as stored (ranged names unexpanded); 1250 when none covers the address.
    std::string AddressToRegisterName(int address);
    // Element name (AIN5 rather than AIN#(0:13)) and type in one look-up, for packet dumps;
    // 1250 when none covers the address. Leaves no detail for the error texts.
    void AddressToNameAndType(int address, std::string* name, int* type);
    // True also when no register covers the address.
    bool GetIsBuffer(int address);
    // Throws 1307 when a register at one of the addresses needs newer firmware on this
    // device type than `firmware`; registers without an entry for the type are not checked.
    void ThrowIfOldFirmware(int handle, int deviceType, double firmware,
                            const std::vector<int>& frameAddresses);
    // Scope: a register name, optionally prefixed by a device name ("K7:AIN0_RANGE").
    void GetConstantValue(const char* scope, const char* constantName, double* value);
    // Writes at most ZRN_MAX_NAME_SIZE - 1 characters and a terminating zero.
    void GetConstantName(const char* scope, double value, char* name);
    // The source of the current table; throws the last load's status when it failed.
    std::string GetFileName();
    // Replaces the table with the "registers" of a JSON text.
    void LoadStringIfHasModbusConstants(const char* json);

    // Set by the start-up configuration file: what later loads of "any" read.
    static void SecretInitialSetModbusFile(const std::string& path);
    // Gives the configuration registry the hooks that load and name the register half;
    // called once by the registry when it is created.
    static void InstallConfigurationHooks();

    ~ModbusInterpreter();

  private:
    ModbusInterpreter();
    using Lock = std::unique_lock<HandoffMutex>;

    bool LoadNeeded(Interpreter::LoadOption option, const char* fileName) const;
    void QueueLoadIfNeeded(Interpreter::LoadOption option, const char* fileName);
    void LoadConstants(Interpreter::LoadOption option, std::string fileName, bool nullName,
                       Lock lock);
    std::string ResolveFileName(const char* fileName) const;
    void ClearTable();
    void AddRegisters(const Json::Value& root, const char* key);
    void AddModbusRegister(const Json::Value& element);
    void ThrowIfNotLoaded() const;
    void BeginLoad();
    void ReportInvalidFile(const std::string& detail);
    void EndLoad();
    const ModbusRegister* FindByAddress(int address) const;
    bool ResolveName(const char* name, int* address, int* type) const;
    const ModbusRegister& RegisterForScope(const std::string& scope, const std::string& what);

    HandoffMutex mutex_;
    std::string fileName_;
    int loadStatus_;
    bool reportedThisLoad_ = false;  // a 1293 detail was handed over during this load
    std::thread loader_;
    std::map<int32_t, ModbusRegister*> registersByAddress_;
    // Every expanded name; looked up on every by-name call.
    NameIndex registersByName_;
    std::vector<std::unique_ptr<ModbusRegister>> allRegisters_;
    // What FindByAddress answered for an address (null: no register), guarded by mutex_;
    // emptied whenever the table changes.
    mutable std::unordered_map<int32_t, const ModbusRegister*> registerAtAddress_;
    const std::string defaultPath_;
};

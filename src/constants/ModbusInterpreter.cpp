#include "constants/ModbusInterpreter.h"

#include <cstring>
#include <future>
#include <sstream>

#include "CorvaneM.h"
#include "constants/ConstantsTables.h"
#include "constants/ErrorInterpreter.h"
#include "constants/ModbusRegisterParser.h"
#include "lifecycle/LazySingleton.h"
#include "lifecycle/ProcessLifetime.h"
#include "platform/PlatformFactory.h"
#include "services/ConfigurationFileHooks.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"

namespace {
const char* const kStringLoadName =
    "A JSON string has been loaded as the Modbus constants via ZRN_LoadConstantsFromString.";
constexpr double kFirmwareTolerance = 0.00001;

// Bounds on what one file may expand to, so that a careless or hostile range such as
// X#(0:2000000000) is refused instead of exhausting memory. A range cannot usefully
// exceed the Modbus address space; the name total is far above any real device map.
constexpr long long kMaxRangeElements = 65536;
constexpr long long kMaxNames = 1 << 20;

struct InitialFile {
    std::mutex mutex;
    std::string path;
};
// Leaked on purpose: set from the start-up file, possibly around static teardown.
InitialFile& Initial() {
    static auto* initial = zrn::KeptForProcess(new InitialFile);
    return *initial;
}

using ModbusInterpreterSingleton =
    LazySingleton<ModbusInterpreter, SingletonRetention::ReleasedAtTeardown>;
ModbusInterpreterSingleton& Singleton() {
    static ModbusInterpreterSingleton singleton;  // constant-initialised, never destroyed
    return singleton;
}

std::shared_ptr<ErrorInterpreter> Errors() {
    return ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE);
}

// "Failed to add register: " and what identifies the element.
std::string DescribeFailedRegister(const Json::Value& element) {
    try {
        const bool hasName = element.isObject() && element.isMember("name");
        const bool hasAddress = element.isObject() && element.isMember("address");
        std::string text = "Failed to add register: ";
        if (!hasName && !hasAddress) return text + "unknown Json::Value";
        if (hasName) text += "\"name\":\"" + element["name"].asString() + "\"";
        if (hasName && hasAddress) text += ", ";
        if (hasAddress)
            text += "\"address\":\"" + std::to_string(element["address"].asInt()) + "\"";
        return text;
    } catch (...) {
        return "Unknown error";
    }
}

long long CountNames(const ModbusRegister& reg, long long* largestRange) {
    long long total = 0;
    *largestRange = 0;
    auto count = [&](const std::string& name) {
        RangedName range;
        if (!RangedName::Split(name, &range)) return 1LL;
        *largestRange = std::max(*largestRange, range.NumElements());
        return 4 * range.NumElements();  // at most four spellings per element
    };
    total += count(reg.GetName());
    for (const auto& alt : reg.GetAltNames()) total += count(alt);
    return total;
}

// Removes and decodes a device prefix ("K7:"); 0 when there is none.
int ExtractDeviceType(std::string& scope) {
    std::size_t colon = scope.find(':');
    if (colon == std::string::npos) return ZRN_dtANY;
    std::string prefix = Interpreter::ToUpperCase(scope.substr(0, colon));
    int deviceType = 0;
    if (!DeviceTypeFromName(prefix.c_str(), &deviceType)) {
        ZrnLog(ZRN_ERROR, "Could not parse device type " + prefix + " from string " + scope);
        throw ZRNE_INVALID_DEVICE_TYPE;
    }
    scope.erase(0, colon + 1);
    return deviceType;
}

std::string Clean(const char* text) {
    return Interpreter::TrimWhitespace(Interpreter::ToUpperCase(text));
}

template <class... Parts>
std::string Concat(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// Register names and types for the packet dumps of the log; any failure reads as an
// address no register covers.
Logger::RegisterInfo LookUpForLog(int address) {
    try {
        Logger::RegisterInfo info;
        ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE)
            ->AddressToNameAndType(address, &info.name, &info.type);
        return info;
    } catch (...) {
        throw ZRNE_INVALID_ADDRESS;
    }
}
}  // namespace

ModbusInterpreter::ModbusInterpreter()
    : loadStatus_(ZRNE_CONSTANTS_FILE_NOT_FOUND),
      defaultPath_(PlatformFactory::GetPlatform()->GetModbusFileName()) {}

ModbusInterpreter::~ModbusInterpreter() {
    if (loader_.joinable()) loader_.join();
}

std::shared_ptr<ModbusInterpreter> ModbusInterpreter::GetInterpreter(Interpreter::LoadOption option,
                                                                     const char* fileName) {
    LibraryConfigurations::GetInstance();
    auto self = Singleton().Get([] {
        std::shared_ptr<ModbusInterpreter> made(new ModbusInterpreter);
        Logger::SetRegisterLookup(&LookUpForLog);
        return made;
    });
    self->QueueLoadIfNeeded(option, fileName);
    if (option == Interpreter::LOAD_NOW_AND_WAIT) {
        Lock lock(self->mutex_);
        self->ThrowIfNotLoaded();
    }
    return self;
}

void ModbusInterpreter::SecretInitialSetModbusFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(Initial().mutex);
    Initial().path = path;
}

bool ModbusInterpreter::LoadNeeded(Interpreter::LoadOption option, const char* fileName) const {
    if (option == Interpreter::LOAD_NOW_AND_WAIT || loadStatus_ != 0 || fileName_.empty())
        return true;
    if (fileName != nullptr && std::strcmp(fileName, Interpreter::ANY_FILE) == 0) return false;
    if (Interpreter::IsDefaultName(fileName, defaultPath_) &&
        Interpreter::IsDefaultName(fileName_.c_str(), defaultPath_))
        return false;
    return !(fileName != nullptr && fileName_ == fileName);
}

void ModbusInterpreter::QueueLoadIfNeeded(Interpreter::LoadOption option, const char* fileName) {
    Lock lock(mutex_);
    if (!LoadNeeded(option, fileName)) return;
    // The previous loader released the lock as its last act; joining it is immediate.
    if (loader_.joinable()) loader_.join();
    // The new loader owns the lock from here on, but starts only once it is stored in
    // loader_: a quick load could otherwise release the lock before the assignment, and the
    // next caller would touch loader_ while this one still writes it.
    std::promise<void> stored;
    std::future<void> start = stored.get_future();
    std::string name = fileName ? fileName : "";
    bool isNull = fileName == nullptr;
    loader_ = std::thread(
        [this, option, name, isNull, start = std::move(start), lock = std::move(lock)]() mutable {
            start.wait();
            LoadConstants(option, name, isNull, std::move(lock));
        });
    stored.set_value();
}

std::string ModbusInterpreter::ResolveFileName(const char* fileName) const {
    std::string name = fileName == nullptr ? Interpreter::DEFAULT_FILE : fileName;
    if (name == Interpreter::ANY_FILE) {
        std::lock_guard<std::mutex> lock(Initial().mutex);
        name = Initial().path.empty() ? defaultPath_ : Initial().path;
    }
    return Interpreter::IsDefaultName(name.c_str(), defaultPath_) ? defaultPath_ : name;
}

// Details for the error texts of 1293 go to the error half. The first detail of a load
// replaces whatever an earlier load left; later ones of the same load are appended to it.
void ModbusInterpreter::ReportInvalidFile(const std::string& detail) {
    try {
        auto errors = Errors();
        if (!reportedThisLoad_) errors->ClearInvalidConstantsFileMessage();
        errors->SetInvalidConstantsFileMessage(detail);
        reportedThisLoad_ = true;
    } catch (...) {
        // A failure of the error half must not hide the load's own failure.
    }
}

void ModbusInterpreter::BeginLoad() {
    reportedThisLoad_ = false;
}

// After a good load, an earlier load's reason no longer applies. A failed load without a
// reason of its own (a missing file) leaves the last reason for the last 1293.
void ModbusInterpreter::EndLoad() {
    if (loadStatus_ != 0) return;
    try {
        Errors()->ClearRegisterHalfDetail();
    } catch (...) {
    }
}

void ModbusInterpreter::ClearTable() {
    registerAtAddress_.clear();
    registersByAddress_.clear();
    registersByName_.Clear();
    allRegisters_.clear();
}

void ModbusInterpreter::LoadConstants(Interpreter::LoadOption option, std::string fileName,
                                      bool nullName, Lock lock) {
    // Runs on the loader thread with the caller's lock, released when `lock` goes out of
    // scope at the end; nothing may escape a thread.
    (void)lock;
    try {
        const char* name = nullName ? nullptr : fileName.c_str();
        if (!LoadNeeded(option, name)) return;
        ClearTable();
        BeginLoad();
        fileName_ = ResolveFileName(name);
        std::string text;
        if (!Interpreter::ReadFile(fileName_, &text)) {
            ZrnLog(ZRN_ERROR, "Failed to open file: " + fileName_);
            throw ZRNE_CONSTANTS_FILE_NOT_FOUND;
        }
        Json::Value root;
        std::string errors;
        if (!Interpreter::ParseJson(text, &root, &errors)) {
            ZrnLog(ZRN_ERROR, "Error parsing constants file: " + errors);
            ReportInvalidFile(errors);
            throw ZRNE_INVALID_CONSTANTS_FILE;
        }
        AddRegisters(root, "registers");
        AddRegisters(root, "registers_beta");
        loadStatus_ = 0;
    } catch (int code) {
        loadStatus_ = code;
    } catch (...) {
        loadStatus_ = ZRNE_INVALID_CONSTANTS_FILE;
    }
    EndLoad();
}

void ModbusInterpreter::AddRegisters(const Json::Value& root, const char* key) {
    if (!root.isObject() || root[key].isNull()) return;
    const Json::Value& array = root[key];
    if (!array.isArray()) {
        ReportInvalidFile(std::string("\"") + key + "\" is not an array");
        throw ZRNE_INVALID_CONSTANTS_FILE;
    }
    for (const auto& element : array) {
        try {
            AddModbusRegister(element);
            continue;
        } catch (int code) {
            if (code != ZRNE_INVALID_CONSTANTS_FILE) continue;  // register left out
        } catch (...) {
            // A key of an unusable kind (an address that is text, a name that is an array).
        }
        ReportInvalidFile(DescribeFailedRegister(element));
        throw ZRNE_INVALID_CONSTANTS_FILE;
    }
}

void ModbusInterpreter::AddModbusRegister(const Json::Value& element) {
    ModbusRegisterParser parser(
        fileName_, [this](int32_t address) { return registersByAddress_.count(address) > 0; },
        [this](const std::string& detail) { ReportInvalidFile(detail); });
    std::unique_ptr<ModbusRegister> reg = parser.Parse(element);

    long long largestRange = 0;
    long long names = CountNames(*reg, &largestRange);
    if (largestRange > kMaxRangeElements ||
        static_cast<long long>(registersByName_.Size()) + names > kMaxNames) {
        ZrnLog(ZRN_ERROR, Concat("Register ", reg->GetName(), " in ", fileName_,
                                 " has too many names (ranges are limited to ", kMaxRangeElements,
                                 " elements, a file to ", kMaxNames, " names); skipped"));
        throw ZRNE_UNKNOWN_ERROR;
    }
    ModbusRegister* raw = reg.get();
    registerAtAddress_.clear();  // the new register may answer for an address found empty
    allRegisters_.push_back(std::move(reg));
    registersByAddress_[raw->GetAddress()] = raw;
    // A name already present now answers for the later register.
    raw->ExpandAllNames([this, raw](std::string_view name) { registersByName_.Insert(name, raw); });
}

void ModbusInterpreter::ThrowIfNotLoaded() const {
    if (loadStatus_ != 0) throw loadStatus_;
}

const ModbusRegister* ModbusInterpreter::FindByAddress(int address) const {
    // Every request asks (the firmware check), so an answer found by the scan is remembered;
    // only Modbus addresses are, which bounds the memo at 65536 entries whatever callers ask.
    const bool memorable = address >= 0 && address <= 0xFFFF;
    if (memorable) {
        auto known = registerAtAddress_.find(address);
        if (known != registerAtAddress_.end()) return known->second;
    }
    const ModbusRegister* found = nullptr;
    for (const auto& reg : allRegisters_) {
        if (reg->MatchesAddress(address)) {
            found = reg.get();
            break;
        }
    }
    if (memorable) registerAtAddress_.emplace(address, found);
    return found;
}

bool ModbusInterpreter::ResolveName(const char* name, int* address, int* type) const {
    const std::string key = Clean(name);
    const ModbusRegister* found = registersByName_.Find(key);
    if (found == nullptr) return false;
    const ModbusRegister& reg = *found;
    int step = 0;
    if (reg.IsRanged()) {
        try {
            step = reg.GetNumSteps(key);
        } catch (int) {
            // A plain alternative name of a ranged register names no element.
            return false;
        }
    }
    *type = reg.GetType();
    // Elements of a ranged register are one value wide apart; text types have no width
    // (1259).
    *address = reg.IsRanged() ? reg.GetAddress() + step * RegistersPerValue(reg.GetType())
                              : reg.GetAddress();
    return true;
}

void ModbusInterpreter::NamesToAddressesAndTypes(int count, const char* const* names,
                                                 int* addresses, int* types) {
    Lock lock(mutex_);
    ThrowIfNotLoaded();
    for (int i = 0; i < count; ++i) {
        if (strnlen(names[i], ZRN_MAX_NAME_SIZE + 1) > ZRN_MAX_NAME_SIZE) {
            Errors()->SetInvalidNames(
                {Concat("Name exceeds the max size of ZRN_MAX_NAME_SIZE "
                        "(which is ",
                        ZRN_MAX_NAME_SIZE, ").")});
            throw ZRNE_INVALID_NAME;
        }
    }
    std::vector<std::string> failed;
    for (int i = 0; i < count; ++i) {
        int address = -1;
        int type = -1;
        if (!ResolveName(names[i], &address, &type)) {
            address = type = -1;
            failed.emplace_back(names[i]);
        }
        if (addresses) addresses[i] = address;
        if (types) types[i] = type;
    }
    if (failed.empty()) return;
    Errors()->SetInvalidNames(failed);
    std::string message = "Unmatched name(s): ";
    for (const auto& name : failed) message += name + " ";
    ZrnLog(ZRN_ERROR, message);
    throw ZRNE_INVALID_NAME;
}

int ModbusInterpreter::AddressToType(int address) {
    Lock lock(mutex_);
    ThrowIfNotLoaded();
    if (const ModbusRegister* reg = FindByAddress(address)) return reg->GetType();
    Errors()->SetInvalidAddress(address);
    throw ZRNE_INVALID_ADDRESS;
}

std::string ModbusInterpreter::AddressToRegisterName(int address) {
    Lock lock(mutex_);
    ThrowIfNotLoaded();
    if (const ModbusRegister* reg = FindByAddress(address)) return reg->GetName();
    throw ZRNE_INVALID_ADDRESS;
}

void ModbusInterpreter::AddressToNameAndType(int address, std::string* name, int* type) {
    Lock lock(mutex_);
    ThrowIfNotLoaded();
    const ModbusRegister* reg = FindByAddress(address);
    if (reg == nullptr) throw ZRNE_INVALID_ADDRESS;
    *name = reg->ElementName(address);
    *type = reg->GetType();
}

bool ModbusInterpreter::GetIsBuffer(int address) {
    Lock lock(mutex_);
    ThrowIfNotLoaded();
    const ModbusRegister* reg = FindByAddress(address);
    return reg == nullptr || reg->IsBuffer();
}

void ModbusInterpreter::ThrowIfOldFirmware(int handle, int deviceType, double firmware,
                                           const std::vector<int>& frameAddresses) {
    Lock lock(mutex_);
    ThrowIfNotLoaded();
    for (int address : frameAddresses) {
        const ModbusRegister* reg = FindByAddress(address);
        if (reg == nullptr) continue;
        const ModbusRegister::DeviceWithFirmware* device = reg->GetDevice(deviceType);
        if (device == nullptr || device->minFirmware <= firmware + kFirmwareTolerance) continue;
        ZrnLog(ZRN_ERROR,
               Concat("ZRNE_OLD_FIRMWARE detected for address: ", address,
                      ", where the constants file minimum firmware is ", device->minFirmware,
                      " and the device firmware is ", firmware),
               handle);
        throw ZRNE_OLD_FIRMWARE;
    }
}

const ModbusRegister& ModbusInterpreter::RegisterForScope(const std::string& scope,
                                                          const std::string& what) {
    static const ModbusRegister::NameMatchOption kGroups[] = {
        ModbusRegister::EXACT_NAME, ModbusRegister::RANGED_NAME, ModbusRegister::EXACT_ALTNAME,
        ModbusRegister::RANGED_ALTNAME};
    std::vector<const ModbusRegister*> found;
    for (auto option : kGroups)
        for (const auto& reg : allRegisters_)
            if (reg->MatchesName(scope, option)) found.push_back(reg.get());
    if (found.size() == 1) return *found.front();

    std::string message = what + " could not be looked up because scope '" + scope + "' ";
    if (found.empty()) {
        message +=
            "was not found. Check the spelling of the register or other scope you are "
            "searching.";
    } else {
        message += "had multiple matches for register name: ";
        for (const auto* reg : found) message += reg->GetName() + " ";
    }
    ZrnLog(ZRN_ERROR, message);
    Errors()->SetInvalidNames({scope});
    throw ZRNE_INVALID_NAME;
}

void ModbusInterpreter::GetConstantValue(const char* scope, const char* constantName,
                                         double* value) {
    Lock lock(mutex_);
    ThrowIfNotLoaded();
    std::string cleanScope = Clean(scope);
    const std::string name = Clean(constantName);
    const int deviceType = ExtractDeviceType(cleanScope);
    const ModbusRegister& reg = RegisterForScope(cleanScope, "Constant name '" + name + "'");
    const ModbusRegister::Constant* constant = reg.GetConstant(deviceType, name);
    if (constant == nullptr) {
        Errors()->SetInvalidNames({constantName});
        throw ZRNE_INVALID_NAME;
    }
    *value = constant->value;
}

void ModbusInterpreter::GetConstantName(const char* scope, double value, char* name) {
    Lock lock(mutex_);
    ThrowIfNotLoaded();
    // Cleaned like every other name a caller hands in, so that "k7:ain0_range" works here
    // as it does for GetConstantValue.
    std::string cleanScope = Clean(scope);
    const int deviceType = ExtractDeviceType(cleanScope);
    const ModbusRegister& reg =
        RegisterForScope(cleanScope, Concat("Constant value '", value, "'"));
    const ModbusRegister::Constant* constant = reg.GetConstantByValue(deviceType, value);
    if (constant == nullptr) throw ZRNE_INVALID_VALUE;
    std::size_t length = std::min<std::size_t>(constant->name.size(), ZRN_MAX_NAME_SIZE - 1);
    std::memcpy(name, constant->name.data(), length);
    name[length] = '\0';
}

std::string ModbusInterpreter::GetFileName() {
    Lock lock(mutex_);
    ThrowIfNotLoaded();
    return fileName_;
}

void ModbusInterpreter::LoadStringIfHasModbusConstants(const char* json) {
    Lock lock(mutex_);
    fileName_ = kStringLoadName;
    BeginLoad();
    Json::Value root;
    std::string errors;
    if (!Interpreter::ParseJson(json, &root, &errors)) {
        ZrnLog(ZRN_ERROR, "Error parsing constants string: " + errors);
        ReportInvalidFile(errors);
        loadStatus_ = ZRNE_INVALID_CONSTANTS_FILE;
        throw ZRNE_INVALID_CONSTANTS_FILE;
    }
    ClearTable();
    try {
        AddRegisters(root, "registers");
        loadStatus_ = 0;
    } catch (int code) {
        loadStatus_ = code;
    } catch (...) {
        loadStatus_ = ZRNE_INVALID_CONSTANTS_FILE;
    }
    EndLoad();
    ThrowIfNotLoaded();
}

void ModbusInterpreter::InstallConfigurationHooks() {
    ConfigurationFileHooks::ConstantsHalf half;
    half.load = [](const std::string& path) {
        ModbusInterpreter::GetInterpreter(Interpreter::LOAD_NOW_AND_WAIT, path.c_str());
    };
    half.setInitialFile = &ModbusInterpreter::SecretInitialSetModbusFile;
    half.fileName = [] {
        return ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE)
            ->GetFileName();
    };
    ConfigurationFileHooks::InstallRegisterConstants(std::move(half));
}

/*
 * Keeps one process-wide table from error codes to names, read from the "errors" array of a JSON
 * constants file or string, and turns a code into its message text. GetInterpreter creates the
 * singleton lazily and, under its mutex, reloads when forced, when a failed lookup or failed read
 * asked for it, or when another file is named. Compose adds one-time details set by other callers:
 * a calibration reason, an invalid address, invalid names and registered messages. The
 * invalid-constants-file detail is shared with the register half, and detailFromErrorHalf_ records
 * which half wrote it.
 */
#include "constants/ErrorInterpreter.h"

#include <boost/format.hpp>

#include "CorvaneM.h"
#include "lifecycle/LazySingleton.h"
#include "lifecycle/ProcessLifetime.h"
#include "platform/PlatformFactory.h"
#include "services/ConfigurationFileHooks.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "services/RegisteredErrorMessages.h"

namespace {
// Stored as fileName_ after a string load, so GetFileName then reports this sentence instead of a
// path.
const char* const kStringLoadName =
    "A JSON string has been loaded as the error constants via ZRN_LoadConstantsFromString.";
// %1% is the boost::format slot that Format fills with the file name.
const char* const kCouldNotOpen = "The error constants file '%1%' could not be opened.";
const char* const kInvalidJson = "The error constants file '%1%' did not contain valid JSON.";

// Texts of the R-series models, which this library recognises but does not drive.
struct FixedText {
    int code;
    const char* text;
};
// Compose checks these before the map, so these codes have text even when no file is loaded.
const FixedText kFixedTexts[] = {
    {ZRNE_R3_NOT_SUPPORTED_BY_ZRN,
     "ZRNE_R3_NOT_SUPPORTED_BY_ZRN - reason: ZRN does not support R3 devices. Use the R-series "
     "software that came with the device to work with it."},
    {ZRNE_R6_NOT_SUPPORTED_BY_ZRN,
     "ZRNE_R6_NOT_SUPPORTED_BY_ZRN - reason: ZRN does not support R6 devices. Use the R-series "
     "software that came with the device to work with it."},
    {ZRNE_RX9NOT_SUPPORTED_BY_ZRN,
     "ZRNE_RX9NOT_SUPPORTED_BY_ZRN - reason: ZRN does not support RX9 devices. Use the R-series "
     "software that came with the device to work with it."},
};

struct BuiltInName {
    int code;
    const char* name;
};
// Added after every load with emplace, so a name from the file wins. These two codes still get a
// name when the file is missing or malformed.
const BuiltInName kBuiltInNames[] = {
    {ZRNE_INVALID_CONSTANTS_FILE, "ZRNE_INVALID_CONSTANTS_FILE"},
    {ZRNE_CONSTANTS_FILE_NOT_FOUND, "ZRNE_CONSTANTS_FILE_NOT_FOUND"}};

struct InitialFile {
    std::mutex mutex;
    std::string path;
};
// Leaked on purpose: set from the start-up file, possibly before or after static teardown.
InitialFile& Initial() {
    static auto* initial = zrn::KeptForProcess(new InitialFile);
    return *initial;
}

using ErrorInterpreterSingleton =
    LazySingleton<ErrorInterpreter, SingletonRetention::ReleasedAtTeardown>;
ErrorInterpreterSingleton& Singleton() {
    static ErrorInterpreterSingleton singleton;  // constant-initialised, never destroyed
    return singleton;
}

// The text of an "errors" element for the failure detail: its "string" and "error" parts.
std::string DescribeEntry(const Json::Value& entry) {
    try {
        // asString throws for arrays and objects, which the catch below handles. An entry
        // {"string":"X","error":5} is described as "string":"X", "error":"5".
        if (!entry.isObject()) return "unknown Json::Value";
        const bool hasString = entry.isMember("string");
        const bool hasError = entry.isMember("error");
        if (!hasString && !hasError) return "unknown Json::Value";
        std::string text;
        if (hasString) text += "\"string\":\"" + entry["string"].asString() + "\"";
        if (hasString && hasError) text += ", ";
        if (hasError) text += "\"error\":\"" + entry["error"].asString() + "\"";
        return text;
    } catch (...) {
        return "Unknown error";
    }
}
}  // namespace

ErrorInterpreter::ErrorInterpreter()
    : defaultPath_(PlatformFactory::GetPlatform()->GetErrorCodeFileName()) {}

std::shared_ptr<ErrorInterpreter> ErrorInterpreter::GetInterpreter(Interpreter::LoadOption option,
                                                                   const char* fileName) {
    // Touches the configurations instance before the interpreter is created or loaded.
    LibraryConfigurations::GetInstance();
    auto self =
        Singleton().Get([] { return std::shared_ptr<ErrorInterpreter>(new ErrorInterpreter); });
    // The load runs under the instance mutex, so a concurrent caller never sees a half-filled map.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->LoadIfNeeded(option, fileName);
    return self;
}

void ErrorInterpreter::SecretInitialSetErrorFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(Initial().mutex);
    Initial().path = path;
}

void ErrorInterpreter::RegisterErrorMessage(int duration, int code, const std::string& text) {
    RegisteredErrorMessages::Register(duration, code, text);
}

void ErrorInterpreter::LoadIfNeeded(Interpreter::LoadOption option, const char* fileName) {
    // A forced load, a pending reload, an unreadable last file or an empty name always reloads;
    // otherwise only a request for a different file does.
    bool load = option == Interpreter::LOAD_NOW_AND_WAIT || needsReload_ || !fileReadable_ ||
                fileName_.empty();
    if (!load) {
        const bool any = fileName != nullptr && std::string(fileName) == Interpreter::ANY_FILE;
        const bool bothDefault = Interpreter::IsDefaultName(fileName, defaultPath_) &&
                                 Interpreter::IsDefaultName(fileName_.c_str(), defaultPath_);
        const bool same = fileName != nullptr && fileName_ == fileName;
        // ANY_FILE, two default names, or the same name keep the current table. With "a.json"
        // loaded, a request for "b.json" reloads and a second request for "a.json" does not.
        load = !(any || bothDefault || same);
    }
    if (load) LoadConstants(fileName);
}

std::string ErrorInterpreter::ResolveFileName(const char* fileName) const {
    // Null means the default file, and ANY_FILE becomes the start-up path if one was set, else the
    // platform default. Any name IsDefaultName accepts collapses to defaultPath_, so equal
    // defaults compare equal.
    std::string name = fileName == nullptr ? Interpreter::DEFAULT_FILE : fileName;
    if (name == Interpreter::ANY_FILE) {
        std::lock_guard<std::mutex> lock(Initial().mutex);
        name = Initial().path.empty() ? defaultPath_ : Initial().path;
    }
    return Interpreter::IsDefaultName(name.c_str(), defaultPath_) ? defaultPath_ : name;
}

std::string ErrorInterpreter::Format(const char* format, const std::string& argument) {
    return (boost::format(format) % argument).str();
}

void ErrorInterpreter::LoadConstants(const char* fileName) {
    // The map is cleared before reading, so after a failed read only the built-in names remain and
    // Compose returns fileMessage_ for every other code.
    DropOwnDetail();
    errorMap_.clear();
    fileName_ = ResolveFileName(fileName);
    std::string text;
    Json::Value root;
    std::string errors;
    if (!Interpreter::ReadFile(fileName_, &text)) {
        fileMessage_ = Format(kCouldNotOpen, fileName_);
        fileReadable_ = false;
    } else if (!Interpreter::ParseJson(text, &root, &errors)) {
        ZrnLog(ZRN_ERROR, "Error message from jsoncpp: " + errors);
        fileReadable_ = false;
        // The message names the requested file, or the default-file constant, and the jsoncpp
        // errors are appended to the ZRNE_INVALID_CONSTANTS_FILE detail.
        fileMessage_ =
            Format(kInvalidJson, fileName == nullptr ? Interpreter::DEFAULT_FILE : fileName);
        SetInvalidConstantsFileMessageLocked(errors, true);
    } else {
        fileReadable_ = true;
        int added = 0;
        // A root that is not an object passes a null value, which AddErrorCodes accepts with
        // nothing added.
        if (AddErrorCodes(root.isObject() ? root["errors"] : Json::Value(), &added)) {
            DropOwnDetail();
            // needsReload_ is cleared only when at least one code was read, so a file without
            // entries leaves a pending reload pending.
            if (added > 0) needsReload_ = false;
        }
    }
    EnsureBuiltInNames();
}

bool ErrorInterpreter::AddErrorCodes(const Json::Value& errors, int* added) {
    // A missing or non-array value is not an error, just nothing to add.
    if (!errors.isArray()) return true;
    for (const auto& entry : errors) {
        try {
            const Json::Value& name = entry.isObject() ? entry["string"] : Json::Value();
            const Json::Value& code = entry.isObject() ? entry["error"] : Json::Value();
            // Thrown only to reach the catch below, which also catches asInt or asString failing
            // on values of the wrong kind.
            if (name.isNull() || code.isNull()) throw ZRNE_INVALID_CONSTANTS_FILE;
            // Names are stored upper-cased, and a duplicate code keeps its first name because
            // emplace does not overwrite.
            errorMap_.emplace(code.asInt(), Interpreter::ToUpperCase(name.asString()));
            ++*added;
        } catch (...) {
            // A missing key, or a code or name of an unusable kind.
            SetInvalidConstantsFileMessageLocked("Failed to add errorcode: " + DescribeEntry(entry),
                                                 true);
            // Stops at the first bad entry; entries read before it stay in the map and are counted
            // in *added.
            return false;
        }
    }
    return true;
}

void ErrorInterpreter::EnsureBuiltInNames() {
    for (const auto& builtIn : kBuiltInNames) {
        try {
            // A throw here is logged rather than passed on, and the next name is still tried.
            errorMap_.emplace(builtIn.code, builtIn.name);
        } catch (...) {
            ZrnLog(ZRN_WARNING, std::string("Could not add ") + builtIn.name + " to errorMap\n");
        }
    }
}

int ErrorInterpreter::LoadStringIfHasErrorConstants(const char* json) {
    std::lock_guard<std::mutex> lock(mutex_);
    // fileName_ is set before parsing, so it names the string even when parsing fails.
    DropOwnDetail();
    fileName_ = kStringLoadName;
    Json::Value root;
    std::string errors;
    if (!Interpreter::ParseJson(json, &root, &errors)) {
        ZrnLog(ZRN_ERROR, "Error message from jsoncpp: " + errors);
        fileReadable_ = false;
        fileMessage_ = Format(kInvalidJson, kStringLoadName);
        SetInvalidConstantsFileMessageLocked(errors, true);
        // Thrown after fileMessage_ and the detail are recorded; the map is left as it was.
        throw ZRNE_INVALID_CONSTANTS_FILE;
    }
    const Json::Value& array = root.isObject() ? root["errors"] : Json::Value();
    // A valid text without a non-empty "errors" array returns 0 and leaves the current map
    // untouched.
    if (!array.isArray() || array.empty()) return 0;
    errorMap_.clear();
    int added = 0;
    const bool ok = AddErrorCodes(array, &added);
    if (added > 0) {
        needsReload_ = false;
        fileReadable_ = true;
        // Only a string that added codes clears a pending reload and discards registered messages.
        RegisteredErrorMessages::DiscardAll();
    }
    // The two names every table has, even one from a text without them.
    EnsureBuiltInNames();
    // A partial load keeps the entries read before the bad one, plus the built-in names, and still
    // reports the failure.
    if (!ok) throw ZRNE_INVALID_CONSTANTS_FILE;
    return added;
}

std::string ErrorInterpreter::GetFileName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fileName_;
}

std::string ErrorInterpreter::Compose(int code) {
    // Fixed texts take precedence over anything loaded.
    for (const auto& fixed : kFixedTexts)
        if (fixed.code == code) return fixed.text;

    auto it = errorMap_.find(code);
    if (it == errorMap_.end()) {
        // While the last read has failed, every unknown code reports why the file could not be
        // used. Otherwise a miss marks the table for a reload on the next GetInterpreter call.
        if (!fileReadable_) return fileMessage_;
        needsReload_ = true;
        return "Error code '" + std::to_string(code) + "' not found in constants file";
    }
    const std::string& name = it->second;
    // The reason is used by one lookup only: after SetUsingDefaultCalibrationError(3), one call
    // gives "NAME (reason: 3)" and the next gives just the name.
    if (code == ZRNE_USING_DEFAULT_CALIBRATION && defaultCalibrationReason_ != 0) {
        std::string text = name + " (reason: " + std::to_string(defaultCalibrationReason_) + ")";
        defaultCalibrationReason_ = 0;
        return text;
    }
    // The address is one-shot too and is shown only once after SetInvalidAddress.
    if ((code == ZRNE_MBE2_ILLEGAL_DATA_ADDRESS || code == ZRNE_INVALID_ADDRESS) &&
        hasInvalidAddress_) {
        hasInvalidAddress_ = false;
        return name + ": " + std::to_string(invalidAddress_);
    }
    if (code == ZRNE_INVALID_CONSTANTS_FILE && !invalidConstantsFileDetail_.empty())
        return invalidConstantsFileDetail_;
    // Unlike the address and reason, the name list stays until ClearInvalidNames or
    // SetInvalidNames replaces it. Names A and B give "NAME: [A, B]".
    if (code == ZRNE_INVALID_NAME && !invalidNames_.empty()) {
        std::string text = name + ": [";
        for (std::size_t i = 0; i < invalidNames_.size(); ++i)
            text += (i ? ", " : "") + invalidNames_[i];
        return text + "]";
    }
    // Last, a message registered for the code is appended after the name.
    if (auto message = RegisteredErrorMessages::Take(code)) return name + ": " + *message;
    return name;
}

std::string ErrorInterpreter::ErrorCodeToString(int code, std::size_t maxLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text = Compose(code);
    // maxLength counts the terminating byte of a caller's buffer, so 10 keeps at most 9
    // characters; 0 means no limit.
    if (maxLength > 0 && text.size() > maxLength - 1) text.resize(maxLength - 1);
    return text;
}

void ErrorInterpreter::SetInvalidConstantsFileMessageLocked(const std::string& detail,
                                                            bool fromErrorHalf) {
    // The current text of 1293. During a load the map may not hold 1293 yet; 1293 is always
    // named, so its built-in name stands in (rather than a not-found text that would also
    // arm a pointless re-read).
    std::string current = invalidConstantsFileDetail_;
    if (current.empty()) {
        auto it = errorMap_.find(ZRNE_INVALID_CONSTANTS_FILE);
        current = it != errorMap_.end() ? it->second : "ZRNE_INVALID_CONSTANTS_FILE";
    }
    // Each call appends, so two failures read "NAME: first: second" until the detail is cleared.
    invalidConstantsFileDetail_ = current + ": " + detail;
    // Ownership of the whole detail passes to the half that wrote last.
    detailFromErrorHalf_ = fromErrorHalf;
}

void ErrorInterpreter::SetInvalidConstantsFileMessage(const std::string& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    SetInvalidConstantsFileMessageLocked(detail, false);
}

void ErrorInterpreter::ClearInvalidConstantsFileMessage() {
    std::lock_guard<std::mutex> lock(mutex_);
    invalidConstantsFileDetail_.clear();
    detailFromErrorHalf_ = false;
}

// A reason this half recorded is stale once it loads again; one the register half left
// (loaded just before from the same file) still explains that half's failure.
void ErrorInterpreter::DropOwnDetail() {
    if (detailFromErrorHalf_) invalidConstantsFileDetail_.clear();
}

void ErrorInterpreter::ClearRegisterHalfDetail() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A detail this half wrote is left alone here; DropOwnDetail clears it on this half's next
    // load.
    if (!detailFromErrorHalf_) invalidConstantsFileDetail_.clear();
}

void ErrorInterpreter::ClearInvalidNames() {
    std::lock_guard<std::mutex> lock(mutex_);
    invalidNames_.clear();
}

void ErrorInterpreter::AddInvalidName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    invalidNames_.push_back(name);
}

void ErrorInterpreter::SetInvalidNames(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(mutex_);
    invalidNames_ = names;
}

void ErrorInterpreter::SetInvalidAddress(int address) {
    std::lock_guard<std::mutex> lock(mutex_);
    hasInvalidAddress_ = true;
    invalidAddress_ = address;
}

void ErrorInterpreter::SetUsingDefaultCalibrationError(int reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    defaultCalibrationReason_ = reason;
}

void ErrorInterpreter::InstallConfigurationHooks() {
    ConfigurationFileHooks::ConstantsHalf half;
    // Forces a load of the given path.
    half.load = [](const std::string& path) {
        ErrorInterpreter::GetInterpreter(Interpreter::LOAD_NOW_AND_WAIT, path.c_str());
    };
    half.setInitialFile = &ErrorInterpreter::SecretInitialSetErrorFile;
    // May first trigger a load of the start-up or default file, then returns the resolved name.
    half.fileName = [] {
        return ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE)
            ->GetFileName();
    };
    ConfigurationFileHooks::InstallErrorConstants(std::move(half));
}

/*
 * Turns configuration text into writes to the registry's dictionary. LoadFile reads a file's bytes
 * and LoadString takes text directly; both go through ParseText into LoadConfigs. LoadConfigs
 * walks the array under CONFIGS_KEY and sends each element's first member to ParseJsonEntry, which
 * tries in turn the ignored key, a file key, the word "default", a named value and finally a plain
 * conversion. Each store holds the shared dictionary mutex only for that one write, runs the
 * validator inside it and the notifier after it. Rejected entries collect in errors_ while valid
 * ones stay applied, and one combined message is registered, logged and thrown at the end.
 */
#include "services/ConfigurationsLoader.h"

#include <fstream>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include "CorvaneM.h"
#include "platform/PlatformFactory.h"
#include "services/ConfigurationsDictionary.h"
#include "services/Logger.h"
#include "services/RegisteredErrorMessages.h"

const char* const ConfigurationsLoader::CONFIGS_KEY = "ZRN_CONFIG_VALUES";
// An entry whose key matches this in any case is skipped with no error, so a file can carry a note
// among its entries.
const char* const ConfigurationsLoader::IGNORE_KEY = "description";

namespace {
// Keys whose string value is a path handed to the file-key action; they are never stored in the
// dictionary and are matched ignoring case by IsFileKey.
const char* const kFileKeys[] = {ZRN_MODBUS_MAP_CONSTANTS_FILE,
                                 ZRN_ERROR_CONSTANTS_FILE,
                                 ZRN_CONSTANTS_FILE,
                                 ZRN_DEBUG_LOG_FILE,
                                 ZRN_SPECIAL_ADDRESSES_FILE,
                                 ZRN_SPECIFIC_IPS_FILE,
                                 ZRN_DEEP_SEARCH_FILE,
                                 ZRN_AUTO_IPS_FILE};

// Renders an entry's value for error messages with three-space indentation; trailing newlines are
// stripped so the value fits inside the quotes that MakeMessage puts around it.
std::string Styled(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    std::string text = Json::writeString(builder, value);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Scans every member name, because a look-up on a Json::Value by name is exact.
bool HasMemberIgnoringCase(const Json::Value& root, const std::string& name) {
    for (const std::string& member : root.getMemberNames())
        if (EqualsIgnoringCase(member, name)) return true;
    return false;
}

// Parses JSON text; false with the reader's formatted messages on failure (the reader's own
// limits, such as nesting depth, are reported the same way).
bool Parse(const std::string& text, Json::Value& root, std::string& errors) {
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    try {
        // Bad syntax yields false with the reader's text in errors; any std::exception the reader
        // throws is turned into the same false result, so ParseText has one failure path.
        return Json::parseFromStream(builder, in, &root, &errors);
    } catch (const std::exception& e) {
        errors = e.what();
        return false;
    }
}
}  // namespace

// Only references to the defaults, named values and mutex are kept, so all three must outlive the
// loader. When no log sink is given, messages go to ZrnLog at the level passed.
ConfigurationsLoader::ConfigurationsLoader(const ConfigurationDefaults& defaults,
                                           const ConfigurationNamedValues& namedValues,
                                           std::mutex& mutex, FileKeyAction fileKeyAction,
                                           LogSink log, Validator validator,
                                           StoreNotifier notifier)
    : defaults_(defaults),
      namedValues_(namedValues),
      mutex_(mutex),
      fileKeyAction_(std::move(fileKeyAction)),
      log_(log ? std::move(log)
               : LogSink([](int level, const std::string& m) { ZrnLog(level, m); })),
      validator_(std::move(validator)),
      notifier_(std::move(notifier)) {}

bool ConfigurationsLoader::IsFileKey(const std::string& key) {
    for (const char* fileKey : kFileKeys)
        if (EqualsIgnoringCase(key, fileKey)) return true;
    return false;
}

void ConfigurationsLoader::LoadFile(const std::string& path, ConfigurationsDictionary& dictionary) {
    // "default" in any case selects the platform's start-up file; any other text is used as the
    // path exactly as given.
    const std::string resolved = EqualsIgnoringCase(path, "default")
                                     ? PlatformFactory::GetPlatform()->GetStartupConfigsFileName()
                                     : path;
    std::ifstream in(resolved, std::ios::binary);
    // An unopenable file throws before anything is parsed, so the dictionary is untouched.
    if (!in) throw ZRNE_CONFIG_FILE_NOT_FOUND;
    std::ostringstream content;
    // The whole file is read in binary mode, so the parser sees the bytes unchanged.
    content << in.rdbuf();
    ParseText(content.str(), dictionary);
}

void ConfigurationsLoader::LoadString(const std::string& text,
                                      ConfigurationsDictionary& dictionary) {
    ParseText(text, dictionary);
}

void ConfigurationsLoader::ParseText(const std::string& text,
                                     ConfigurationsDictionary& dictionary) {
    Json::Value root;
    std::string errors;
    if (!Parse(text, root, errors)) {
        log_(ZRN_ERROR, "Error parsing config file: " + errors);
        // The parser's text is registered against the parsing error code before that code is
        // thrown; no entry has been applied at this point.
        RegisteredErrorMessages::Register(RegisteredErrorMessages::UntilUsedOnce,
                                          ZRNE_CONFIG_PARSING_ERROR, errors);
        throw ZRNE_CONFIG_PARSING_ERROR;
    }
    LoadConfigs(root, dictionary);
}

void ConfigurationsLoader::LoadConfigs(const Json::Value& root,
                                       ConfigurationsDictionary& dictionary) {
    // loadMutex_ serialises whole loads because errors_ is a member. It is separate from mutex_,
    // which is taken only around each single write.
    std::lock_guard<std::mutex> load(loadMutex_);
    // The previous load's errors are dropped, so Errors() reports this load only.
    errors_.clear();
    // A root that is not an object, or has no such key, fails before any entry is applied, and
    // unlike entry errors it is only logged, not registered.
    if (!root.isObject() || !HasMemberIgnoringCase(root, CONFIGS_KEY)) {
        log_(ZRN_ERROR, std::string("Invalid constants .json - expected top level key \"") +
                            CONFIGS_KEY + "\"");
        throw ZRNE_CONFIG_PARSING_ERROR;
    }
    // The presence test ignores case, the look-up does not: a differently spelt key holds
    // no entries here.
    const Json::Value& entries = root[CONFIGS_KEY];
    // A null value iterates as empty and produces no error; any other value that is not an array
    // counts as one error.
    if (!entries.isNull() && !entries.isArray()) {
        AddError(CONFIGS_KEY, entries, "Expected an array of entries");
    } else {
        for (const Json::Value& element : entries) {
            // A bad element is recorded with an empty key and the loop goes on with the next one.
            if (!element.isObject() || element.empty()) {
                AddError("", element, "Expected an object with one key");
                continue;
            }
            // Only the first member of an element counts.
            const std::string key = element.getMemberNames().front();
            try {
                ParseJsonEntry(key, element[key], dictionary);
            } catch (int code) {
                AddError(key, element[key], code);
            }
        }
    }
    // Without errors the load is silent. Otherwise every rejected entry appears in one message,
    // and the entries stored before the throw stay stored.
    if (errors_.empty()) return;
    const std::string message = MakeMessage("Errors loading config file", errors_);
    RegisteredErrorMessages::Register(RegisteredErrorMessages::UntilUsedOnce,
                                      ZRNE_CONFIG_PARSING_ERROR, message);
    log_(ZRN_ERROR, message);
    throw ZRNE_CONFIG_PARSING_ERROR;
}

void ConfigurationsLoader::ParseJsonEntry(const std::string& key, const Json::Value& value,
                                          ConfigurationsDictionary& dictionary) {
    if (EqualsIgnoringCase(key, IGNORE_KEY)) return;
    // File keys have no slot in the dictionary, so they have to be handled before the Has check.
    if (SetFile(key, value)) return;
    bool known;
    {
        // Only the presence check is locked; each later step takes the mutex again inside Write.
        std::lock_guard<std::mutex> lock(mutex_);
        known = dictionary.Has(key);
    }
    if (!known) return AddError(key, value, "Unrecognized key");
    // The literal "default" is tried before named values. A key without a default records an error
    // and then still falls through to the later steps.
    if (UpdateDefaultValue(key, value, dictionary)) return;
    if (InterpretValue(key, value, dictionary)) return;
    if (!Write(key, value, dictionary)) AddError(key, value, "Could not update key");
}

// Values from files go through the key's validator and change callbacks like values from
// calls: a value the registry would refuse from a call is refused from a file too (recorded
// with its code), and a component that mirrors the key (the log) sees the new value.
bool ConfigurationsLoader::Write(const std::string& key, const Json::Value& value,
                                 ConfigurationsDictionary& dictionary) {
    ConfigurationsDictionary::Value converted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Conversion, validation and the store happen under one lock. A validator that throws
        // leaves the dictionary unchanged, and its code reaches LoadConfigs through
        // ParseJsonEntry.
        if (!dictionary.ConvertValue(key, value, converted)) return false;
        if (validator_) validator_(key, converted);
        dictionary.Store(key, converted);
    }
    // Runs after the lock is released: mutex_ is not recursive, so a change callback that reads
    // the registry would block if it were still held.
    if (notifier_) notifier_(key, converted);
    return true;
}

bool ConfigurationsLoader::SetFile(const std::string& key, const Json::Value& value) {
    if (!IsFileKey(key)) return false;
    // A file key whose value is not a JSON string throws; LoadConfigs records it with that code.
    if (!value.isString()) throw ZRNE_INVALID_VALUE;
    // Without an action the key is still consumed, so it is neither stored nor reported.
    if (fileKeyAction_) fileKeyAction_(key, value.asString());
    return true;
}

bool ConfigurationsLoader::UpdateDefaultValue(const std::string& key, const Json::Value& value,
                                              ConfigurationsDictionary& dictionary) {
    if (!value.isString() || !EqualsIgnoringCase(value.asString(), "default")) return false;
    auto it = defaults_.find(key);  // exact spelling
    if (it == defaults_.end()) {
        AddError(key, value, "Key does not have default");
        return false;
    }
    // The default's JSON value is written through the same validated path as values read from the
    // file.
    return Write(key, it->second.second, dictionary);
}

bool ConfigurationsLoader::InterpretValue(const std::string& key, const Json::Value& value,
                                          ConfigurationsDictionary& dictionary) {
    if (!value.isString()) return false;
    // Named values are looked up as "KEY=TEXT", built from the key and the string exactly as they
    // appear in the file; the JSON value found is then written.
    auto it = namedValues_.find(key + "=" + value.asString());  // exact spelling
    if (it == namedValues_.end()) return false;
    return Write(key, it->second, dictionary);
}

std::string ConfigurationsLoader::MakeMessage(const std::string& title,
                                              const std::vector<ErrorInfo>& errors) {
    if (errors.empty()) return title;
    std::string message = title + ": ";
    for (const ErrorInfo& e : errors) {
        // For example, key "A" with value 5 and code 7 gives the line "  - problem parsing key:
        // 'A' with value: '5'.  Error: 7".
        message += "\n  - problem parsing key: '" + e.key + "' with value: '" + e.value + "'. ";
        if (e.kind == ErrorInfo::ByCode)
            message += " Error: " + std::to_string(e.code);
        else
            message += e.message + ".";
    }
    return message;
}

void ConfigurationsLoader::AddError(const std::string& key, const Json::Value& value, int code) {
    ErrorInfo e;
    e.code = code;
    e.kind = ErrorInfo::ByCode;
    e.key = key;
    // The value is styled when it is recorded, so MakeMessage only joins strings.
    e.value = Styled(value);
    errors_.push_back(std::move(e));
}

void ConfigurationsLoader::AddError(const std::string& key, const Json::Value& value,
                                    const std::string& message) {
    ErrorInfo e;
    e.message = message;
    e.kind = ErrorInfo::ByMessage;
    e.key = key;
    e.value = Styled(value);
    errors_.push_back(std::move(e));
}

// Feeds arbitrary text to the configuration loader as if it were a start-up file. The
// loader must never crash, hang or leak an exception other than its error codes, and must
// leave every value of the dictionary with a type-correct value.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "CorvaneM.h"
#include "services/ConfigurationDefaults.h"
#include "services/ConfigurationsDictionary.h"
#include "services/ConfigurationsLoader.h"

namespace {
ConfigurationsDictionary FreshDictionary() {
    ConfigurationsDictionary d;
    for (const auto& entry : BuiltInConfigurationDefaults()) {
        const Json::Value& v = entry.second.second;
        switch (entry.second.first) {
            case ConfigTypeInt:
                d.SetInt(entry.first, v.asInt64());
                break;
            case ConfigTypeReal:
                d.SetReal(entry.first, v.asDouble());
                break;
            case ConfigTypeBool:
                d.SetBool(entry.first, v.asBool());
                break;
            case ConfigTypeString:
                break;
        }
    }
    return d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::mutex mutex;
    static const size_t keyCount = FreshDictionary().Size();
    ConfigurationsDictionary dictionary = FreshDictionary();
    // File keys are accepted but touch nothing outside; messages are dropped.
    ConfigurationsLoader loader(
        BuiltInConfigurationDefaults(), BuiltInConfigurationNamedValues(), mutex,
        [](const std::string&, const std::string&) {}, [](int, const std::string&) {});
    try {
        loader.LoadString(std::string(reinterpret_cast<const char*>(data), size), dictionary);
    } catch (int code) {
        if (code != ZRNE_CONFIG_PARSING_ERROR) __builtin_trap();
    }
    // Entries may change values, never add or drop keys.
    if (dictionary.Size() != keyCount) __builtin_trap();
    ConfigurationsLoader::MakeMessage("Errors loading config file", loader.Errors());
    return 0;
}

#pragma once
// The error half of the constants: code names from the "errors" array of the constants file,
// and the text ZRN_ErrorToString gives for a code - its name, followed by the detail the
// failing operation left behind (unresolved names, an unknown address, why the constants
// file was rejected, a registered message). Thread-safe; one mutex guards everything, and
// the registered messages have their own, taken inside it.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "constants/Interpreter.h"

class ErrorInterpreter {
  public:
    enum ErrorMessageDuration { UNTIL_USED_ONCE = 0 };

    // The singleton, created on first use (after the configuration registry); loads the
    // error names synchronously when the load decision says so. A load failure is never
    // thrown: it shows in the texts. Throws 1221 once the library is being unloaded.
    static std::shared_ptr<ErrorInterpreter> GetInterpreter(Interpreter::LoadOption option,
                                                            const char* fileName);

    // The text of a code cut to maxLength - 1 characters; consumes one-shot details.
    std::string ErrorCodeToString(int code, std::size_t maxLength);

    // Sets the 1293 detail to the current text of 1293, ": " and `detail` (for failures of
    // the register half).
    void SetInvalidConstantsFileMessage(const std::string& detail);
    void ClearInvalidConstantsFileMessage();
    // Clears the detail only when the register half left it (a good register load makes it
    // stale; a reason the error half recorded stays).
    void ClearRegisterHalfDetail();
    void ClearInvalidNames();
    void AddInvalidName(const std::string& name);
    // Clear and add in one step, so no other thread's names mix in.
    void SetInvalidNames(const std::vector<std::string>& names);
    void SetInvalidAddress(int address);
    void SetUsingDefaultCalibrationError(int reason);

    // Attaches a message to the next text of `code`, replacing any earlier one; duration 0
    // means until used once.
    static void RegisterErrorMessage(int duration, int code, const std::string& text);

    // Replaces the error names from JSON text when it has a non-empty "errors" array;
    // returns the number added. Throws 1293 for invalid JSON or a bad entry.
    int LoadStringIfHasErrorConstants(const char* json);
    std::string GetFileName();

    // Set by the start-up configuration file: what later loads of "any" read.
    static void SecretInitialSetErrorFile(const std::string& path);
    // Gives the configuration registry the hooks that load and name the error half; called
    // once by the registry when it is created.
    static void InstallConfigurationHooks();

    ~ErrorInterpreter() = default;

  private:
    ErrorInterpreter();
    void LoadIfNeeded(Interpreter::LoadOption option, const char* fileName);
    void LoadConstants(const char* fileName);
    bool AddErrorCodes(const Json::Value& errors, int* added);
    void EnsureBuiltInNames();
    void DropOwnDetail();
    std::string ResolveFileName(const char* fileName) const;
    std::string Compose(int code);
    void SetInvalidConstantsFileMessageLocked(const std::string& detail, bool fromErrorHalf);
    static std::string Format(const char* format, const std::string& argument);

    std::mutex mutex_;
    bool needsReload_ = false;
    std::string fileName_;
    bool fileReadable_ = false;
    std::string fileMessage_;
    std::map<int, std::string> errorMap_;
    std::string invalidConstantsFileDetail_;
    bool detailFromErrorHalf_ = false;  // who left the detail: this half or the register half
    std::vector<std::string> invalidNames_;
    int defaultCalibrationReason_ = 0;
    bool hasInvalidAddress_ = false;
    int invalidAddress_ = 0;
    const std::string defaultPath_;
};

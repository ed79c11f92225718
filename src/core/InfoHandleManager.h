#pragma once
// Texts handed to callers under an integer handle (JSON reports, the registry listing); the
// caller frees each with ZRN_CleanInfo.
#include <map>
#include <memory>
#include <mutex>
#include <string>

class InfoHandleManager {
  public:
    static std::shared_ptr<InfoHandleManager> GetInfoHandleManager();

    // Stores a copy; handles start at 1 and only grow.
    int RegisterInfo(const std::string& text);
    // The stored text, valid until the handle is cleaned; 1313 when unknown.
    const char* GetInfo(int handle);
    // Handle 0 does nothing; 1313 when unknown.
    void CleanInfo(int handle);

    InfoHandleManager() = default;

  private:
    std::mutex mutex_;
    std::map<int, std::string> texts_;
    int nextHandle_ = 1;
};

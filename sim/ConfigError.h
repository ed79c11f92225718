// An invalid simulator configuration (options, JSON configuration, constants file).
#pragma once

#include <stdexcept>
#include <string>

namespace zrnsim {

class ConfigError : public std::runtime_error {
  public:
    explicit ConfigError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace zrnsim

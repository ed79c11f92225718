// The one place that knows which platform implementation the library runs on: the POSIX one.
#include "nix/NixPlatform.h"
#include "platform/PlatformFactory.h"

std::shared_ptr<Platform> PlatformFactory::CreatePlatform() {
    return std::make_shared<NixPlatform>();
}

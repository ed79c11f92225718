// The socket-creating operation of DeviceUtilities (sockets are the platform layer's).
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "CorvaneM.h"
#include "core/DeviceUtilities.h"
#include "services/Logger.h"

int DeviceUtilities::GetUDPSocket() {
    // SOCK_CLOEXEC closes the descriptor in any program started through exec. The caller owns the
    // returned descriptor.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // errno is saved before logging, because the calls that build the log line may change it.
        const int error = errno;
        ZrnLog(ZRN_ERROR, "UDP socket failed with errno: " + std::to_string(error) + " (" +
                              std::strerror(error) + ")");
        throw ZRNE_SOCKET_ERROR;
    }
    return fd;
}

/*
 * Defines the one non-virtual member declared by the Platform interface.
 */
#include "platform/Platform.h"

#include <unistd.h>

void Platform::CloseSocket(int fd) {
    // A negative descriptor is skipped, so callers may pass an unopened or already-cleared slot.
    if (fd >= 0) ::close(fd);
}

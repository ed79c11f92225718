#include "nix/NixInetText.h"

#include <arpa/inet.h>
#include <netinet/in.h>

bool NixInetText::ParseIPv4(const char* text, uint32_t* address) {
    in_addr parsed{};
    // inet_aton rather than inet_addr: the same rules, and 255.255.255.255 stays
    // distinguishable from a failure.
    if (::inet_aton(text, &parsed) == 0) return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

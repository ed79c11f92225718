#pragma once
// What one open, open-all, discovery or reconnection search asks for.
#include "core/OpenAdapter.h"

struct ConnectionRequest {
    explicit ConnectionRequest(const OpenAdapter& openAdapter) : adapter(openAdapter) {}

    bool skipRegistered = false;  // true for reconnection searches
    bool registerNew = true;      // new connections become open devices
    int minimum = 1;              // connections that fulfil the request
    int maximum = 1;              // connections beyond which extra ones are dropped
    bool udpWanted = false;
    OpenAdapter adapter;
    int deepSearchMode = 1;  // 1 open (serial and name only), 2 always
};

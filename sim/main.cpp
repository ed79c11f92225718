// zrn-sim: software K4, K7 and K8 devices for trials and for the library's integration tests.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "ConfigError.h"
#include "Options.h"
#include "Simulator.h"

#ifndef ZRN_SIM_DEFAULT_CONSTANTS
// Constants file handed to Options::Parse as its default; a build can define the macro to point
// elsewhere.
#define ZRN_SIM_DEFAULT_CONSTANTS "data/zrn_constants.json"
#endif

int main(int argc, char** argv) {
    // Every thread inherits this mask, so the signals reach sigwait() below and nothing else.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignored so that a write to a peer that has closed its socket fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    zrnsim::Options options;
    try {
        options = zrnsim::Options::Parse(argc, argv, ZRN_SIM_DEFAULT_CONSTANTS);
    } catch (const zrnsim::ConfigError& e) {
        std::cerr << "zrn-sim: invalid configuration: " << e.what() << "\n";
        // Exit status 2 marks a configuration error, whether Parse finds it here or the Simulator
        // finds it below; other failures exit with 1.
        return 2;
    }
    if (options.help) {
        std::cout << zrnsim::Options::Usage();
        return 0;
    }
    try {
        zrnsim::Simulator simulator(options.config);
        // A shutdown request raises SIGTERM in this process, so sigwait returns and Stop runs on
        // this thread, just as it does for a signal from outside.
        simulator.OnShutdown([] { kill(getpid(), SIGTERM); });
        simulator.Start();
        for (const auto& line : simulator.ReadyLines()) std::cout << line << "\n";
        std::cout.flush();
        int received = 0;
        sigwait(&stopSignals, &received);
        simulator.Stop();
    } catch (const zrnsim::ConfigError& e) {
        std::cerr << "zrn-sim: invalid configuration: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "zrn-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

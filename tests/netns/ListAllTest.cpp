// Listing in a lab network of simulated devices, inside a network namespace of the test's own:
// every broadcast stays on the lab's veths.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "integration/TcpTestSupport.h"
#include "support/NetworkLab.h"
#include "support/NetworkNamespace.h"

namespace zrntest {
namespace {

// One pass with a short listening window, so each listing takes a fraction of a second.
void QuickListing(int windowMs = 250) {
    // Both Ethernet and WiFi get the same window and a single attempt, so a device that misses the
    // window is not caught by a retry.
    SetConfig(ZRN_LISTALL_TIMEOUT_MS_ETHERNET, windowMs);
    SetConfig(ZRN_LISTALL_TIMEOUT_MS_WIFI, windowMs);
    SetConfig(ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET, 1);
    SetConfig(ZRN_LISTALL_NUM_ATTEMPTS_WIFI, 1);
}

// One row of ZRN_ListAll's four parallel output arrays.
struct Listed {
    int type, connection, serial, ip;
};

struct Listing {
    int code = -1;
    std::vector<Listed> devices;
};

// found starts at -1, so if the call leaves it untouched the copy loop adds nothing. Only the
// first found entries of each array are copied.
Listing ListAll(int type, int connection) {
    int found = -1;
    std::vector<int> types(ZRN_LIST_ALL_SIZE), connections(ZRN_LIST_ALL_SIZE),
        serials(ZRN_LIST_ALL_SIZE), ips(ZRN_LIST_ALL_SIZE);
    Listing listing;
    listing.code = ZRN_ListAll(type, connection, &found, types.data(), connections.data(),
                               serials.data(), ips.data());
    for (int i = 0; i < found; ++i)
        listing.devices.push_back({types[i], connections[i], serials[i], ips[i]});
    return listing;
}

// Serial numbers of a listing, sorted.
std::vector<int> Serials(const Listing& listing) {
    // Sorted, so a listing compares with the expected serials whatever order the answers came in.
    std::vector<int> serials;
    for (const Listed& d : listing.devices) serials.push_back(d.serial);
    std::sort(serials.begin(), serials.end());
    return serials;
}

std::vector<int> SerialsOf(const NetworkLab& lab, const std::vector<std::string>& addresses) {
    std::vector<int> serials;
    for (const auto& a : addresses) serials.push_back(static_cast<int>(lab.At(a).serial));
    std::sort(serials.begin(), serials.end());
    return serials;
}

TEST(ListAll, FindsEveryDeviceOnceWithItsIdentity) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(2, MixedLab());
        QuickListing();
        const Listing listing = ListAll(ZRN_dtANY, ZRN_ctANY);
        ASSERT_EQ(listing.code, 0);
        // Counts must match here, so an extra or missing device fails before the per-device
        // checks.
        ASSERT_EQ(listing.devices.size(), lab.Devices().size());
        // The numeric codes the listing is expected to report: 3 for Ethernet, 4 for WiFi, and 4,
        // 7 or 8 for each model.
        const std::map<std::string, int> linkCodes = {{"ethernet", 3}, {"wifi", 4}};
        const std::map<std::string, int> typeCodes = {{"K4", 4}, {"K7", 7}, {"K8", 8}};
        for (const auto& sim : lab.Devices()) {
            // Exactly one match per simulated device rules out both a missing device and a device
            // listed twice. It also makes the find_if below safe to dereference.
            const auto matches = std::count_if(
                listing.devices.begin(), listing.devices.end(),
                [&](const Listed& d) { return d.serial == static_cast<int>(sim.serial); });
            ASSERT_EQ(matches, 1) << sim.address;
            const Listed& d = *std::find_if(
                listing.devices.begin(), listing.devices.end(),
                [&](const Listed& l) { return l.serial == static_cast<int>(sim.serial); });
            EXPECT_EQ(d.type, typeCodes.at(sim.model)) << sim.address;
            EXPECT_EQ(d.connection, linkCodes.at(sim.link)) << sim.address;
            EXPECT_EQ(d.ip, NetworkLab::HostOrder(sim.address));
        }
        // Nothing the listing found stays open.
        int infoHandle = 0;
        const char* info = nullptr;
        // An empty handles array shows that the listing opened nothing it left open.
        ASSERT_EQ(Internal_ZRN_GetHandles(&infoHandle, &info), 0);
        EXPECT_NE(std::string(info).find("\"handles\":[]"), std::string::npos) << info;
        ZRN_CleanInfo(infoHandle);
    });
}

TEST(ListAll, FiltersByDeviceTypeAndConnectionType) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(2, MixedLab());
        QuickListing();
        // As the cases below show, subnet 0 holds two K7s and subnet 1 a K4 and a K8, with the K8
        // the only WiFi device. KSERIES and NETWORK_UDP each select all four.
        const std::string k7a = NetworkLab::Address(0, 10), k7b = NetworkLab::Address(0, 11),
                          k4 = NetworkLab::Address(1, 20), k8 = NetworkLab::Address(1, 21);
        struct Case {
            int type, connection;
            std::vector<std::string> expected;
        };
        const Case cases[] = {
            {ZRN_dtK7, ZRN_ctANY, {k7a, k7b}},
            {ZRN_dtKSERIES, ZRN_ctANY, {k7a, k7b, k4, k8}},
            {ZRN_dtK4, ZRN_ctETHERNET, {k4}},
            {ZRN_dtANY, ZRN_ctWIFI, {k8}},
            {ZRN_dtANY, ZRN_ctETHERNET, {k7a, k7b, k4}},
            {ZRN_dtANY, ZRN_ctNETWORK_UDP, {k7a, k7b, k4, k8}},
            {ZRN_dtK8, ZRN_ctETHERNET, {}},
            {ZRN_dtK4, ZRN_ctUSB, {}},
        };
        for (const Case& c : cases) {
            const Listing listing = ListAll(c.type, c.connection);
            EXPECT_EQ(listing.code, 0) << c.type << "/" << c.connection;
            EXPECT_EQ(Serials(listing), SerialsOf(lab, c.expected))
                << c.type << "/" << c.connection;
        }
        // The text forms select the same.
        int found = -1;
        std::vector<int> serials(ZRN_LIST_ALL_SIZE);
        // Null output arrays are skipped, and serials is cut to found entries before comparing.
        ASSERT_EQ(ZRN_ListAllS("K7", "ETHERNET", &found, nullptr, nullptr, serials.data(), nullptr),
                  0);
        serials.resize(static_cast<size_t>(found));
        std::sort(serials.begin(), serials.end());
        EXPECT_EQ(serials, SerialsOf(lab, {k7a, k7b}));
        // An unknown type name is rejected before any search. With every output pointer null, the
        // call fails on the null count pointer.
        EXPECT_EQ(ZRN_ListAllS("K77", "ETHERNET", &found, nullptr, nullptr, nullptr, nullptr),
                  ZRNE_UNPARSABLE_DEVICE_TYPE);
        EXPECT_EQ(ZRN_ListAll(ZRN_dtANY, ZRN_ctANY, nullptr, nullptr, nullptr, nullptr, nullptr),
                  ZRNE_NULL_POINTER);
    });
}

TEST(ListAll, ExtendedReadsTheChosenRegistersOfEveryDevice) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(2, MixedLab());
        QuickListing();
        // Two registers at the first address and one at the second make three registers, which
        // fill the six-byte stride of each device's record.
        const int addresses[] = {60028, 65000};
        const int numRegs[] = {2, 1};
        constexpr int kStride = 6;
        int found = -1;
        std::vector<int> serials(4);
        // Every byte starts as 0xAA, so any byte the call does not write can be seen.
        std::vector<unsigned char> bytes(4 * kStride, 0xAA);
        ASSERT_EQ(ZRN_ListAllExtended(ZRN_dtKSERIES, ZRN_ctANY, 2, addresses, numRegs, 4, &found,
                                      nullptr, nullptr, serials.data(), nullptr, bytes.data()),
                  0);
        ASSERT_EQ(found, 4);
        for (int i = 0; i < found; ++i) {
            const unsigned char* b = &bytes[static_cast<size_t>(i) * kStride];
            // Bytes 0 to 3 hold the serial, high byte first, and bytes 4 and 5 the product ID.
            const uint32_t serial = (uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            EXPECT_EQ(static_cast<int>(serial), serials[i]);
            const int productID = (b[4] << 8) | b[5];
            EXPECT_TRUE(productID == 4 || productID == 7 || productID == 8) << productID;
        }

        // Room for fewer devices than there are: only that many are written.
        std::vector<unsigned char> one(kStride + 1, 0xAA);
        ASSERT_EQ(ZRN_ListAllExtended(ZRN_dtKSERIES, ZRN_ctANY, 2, addresses, numRegs, 1, &found,
                                      nullptr, nullptr, nullptr, nullptr, one.data()),
                  0);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(one[kStride], 0xAA);

        // An address no device has: every read fails, so nothing is listed and the failure
        // is reported.
        const int missing[] = {65100};
        const int oneReg[] = {1};
        EXPECT_EQ(ZRN_ListAllExtended(ZRN_dtK7, ZRN_ctANY, 1, missing, oneReg, 4, &found, nullptr,
                                      nullptr, nullptr, nullptr, bytes.data()),
                  ZRNE_MBE2_ILLEGAL_DATA_ADDRESS);
        EXPECT_EQ(found, 0);

        // Each row changes one argument from a valid call and names the code that argument must
        // produce.
        struct Bad {
            int numAddresses;
            const int* addresses;
            const int* numRegs;
            int maxNumFound;
            int* numFound;
            unsigned char* bytes;
            int code;
        };
        const int zeroRegs[] = {0};
        // A null count, address list, register counts or byte buffer gives NULL_POINTER. A
        // negative address count, a negative maximum or a maximum above ZRN_LIST_ALL_SIZE gives
        // INVALID_PARAMETER, and a zero register count has its own code.
        const Bad bad[] = {
            {1, addresses, numRegs, 4, nullptr, bytes.data(), ZRNE_NULL_POINTER},
            {1, nullptr, numRegs, 4, &found, bytes.data(), ZRNE_NULL_POINTER},
            {1, addresses, nullptr, 4, &found, bytes.data(), ZRNE_NULL_POINTER},
            {1, addresses, numRegs, 4, &found, nullptr, ZRNE_NULL_POINTER},
            {-1, addresses, numRegs, 4, &found, bytes.data(), ZRNE_INVALID_PARAMETER},
            {1, addresses, numRegs, -1, &found, bytes.data(), ZRNE_INVALID_PARAMETER},
            {1, addresses, numRegs, ZRN_LIST_ALL_SIZE + 1, &found, bytes.data(),
             ZRNE_INVALID_PARAMETER},
            {1, addresses, zeroRegs, 4, &found, bytes.data(), ZRNE_INVALID_NUM_REGISTERS},
        };
        for (const Bad& b : bad)
            EXPECT_EQ(ZRN_ListAllExtended(ZRN_dtANY, ZRN_ctANY, b.numAddresses, b.addresses,
                                          b.numRegs, b.maxNumFound, b.numFound, nullptr, nullptr,
                                          nullptr, nullptr, b.bytes),
                      b.code)
                << b.numAddresses << " " << b.maxNumFound;
    });
}

// Thirty-two devices answer within a millisecond or so: none of the answers may be lost.
TEST(ListAll, ABurstOfAnswersLosesNoDevice) {
    ZRN_RUN_ISOLATED([] {
        std::vector<LabDevice> devices;
        std::vector<std::string> addresses;
        // The devices alternate between the two subnets, two per host number. For example, i = 5
        // gives subnet 1 and host 12, so hosts 10 to 25 are used on each subnet.
        for (int i = 0; i < 32; ++i) {
            devices.push_back({"K7", "ethernet", i % 2, 10 + i / 2, {}});
            addresses.push_back(NetworkLab::Address(i % 2, 10 + i / 2));
        }
        NetworkLab lab(2, devices);
        // The window is a little longer than usual, so the burst fits in it.
        QuickListing(400);
        const Listing listing = ListAll(ZRN_dtK7, ZRN_ctETHERNET);
        ASSERT_EQ(listing.code, 0);
        EXPECT_EQ(Serials(listing), SerialsOf(lab, addresses));
    });
}

TEST(ListAll, ReportsAnOpenDeviceThroughItsConnectionAndLeavesItOpen) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(2, MixedLab());
        QuickListing();
        const auto& k7 = lab.At(NetworkLab::Address(0, 10));
        int handle = 0;
        ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, k7.address.c_str(), &handle), 0);
        // The simulator's stats for device @0 are expected to show the open handle as one
        // connection.
        const std::string before = lab.Sim().Command("@0 stats");
        ASSERT_NE(before.find(" connections 1"), std::string::npos) << before;

        const Listing listing = ListAll(ZRN_dtK7, ZRN_ctETHERNET);
        ASSERT_EQ(listing.code, 0);
        EXPECT_EQ(Serials(listing), SerialsOf(lab, {k7.address, NetworkLab::Address(0, 11)}));
        // The listing took the open device's identity from its open link: no new connection.
        const std::string after = lab.Sim().Command("@0 stats");
        EXPECT_NE(after.find(" connections 1"), std::string::npos) << after;

        double serial = 0;
        ASSERT_EQ(ZRN_eReadAddress(handle, 60028, ZRN_UINT32, &serial), 0);
        EXPECT_EQ(static_cast<uint32_t>(serial), k7.serial);
        EXPECT_EQ(ZRN_Close(handle), 0);
    });
}

TEST(ListAll, NothingOnTheNetworkIsSuccessWithNone) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(1, {});
        QuickListing();
        // Not a first search: that one reports the remembered-addresses file missing (1316).
        WriteLibraryFile("zrn_auto_ips.json", "{\"autoIPs\": []}");
        // The file written above makes this not a first search, so an empty network is expected to
        // return 0.
        const Listing listing = ListAll(ZRN_dtANY, ZRN_ctTCP);
        EXPECT_EQ(listing.code, 0);
        EXPECT_TRUE(listing.devices.empty());
    });
}

TEST(ListAll, ADeviceThatAnswersAfterTheWindowIsNotListed) {
    ZRN_RUN_ISOLATED([] {
        std::vector<LabDevice> devices = MixedLab();
        // Answers from the second device are delayed 900 ms, well past the 250 ms window. The
        // expected result shows that this device is the K7 at host 11.
        devices[1].extra = {"--fault", "delay 900 always udp"};
        NetworkLab lab(2, devices);
        QuickListing(250);
        const Listing listing = ListAll(ZRN_dtK7, ZRN_ctETHERNET);
        ASSERT_EQ(listing.code, 0);
        EXPECT_EQ(Serials(listing), SerialsOf(lab, {NetworkLab::Address(0, 10)}));
    });
}

// Answers every datagram with a set of malformed answers, from an address of the lab's own.
class BadResponder {
  public:
    // Adds an address of the lab's own for the responder. It listens on that address and, with a
    // shared bind, on the subnet's broadcast address, then answers from a thread.
    BadResponder(NetworkLab& lab, int host, std::vector<std::vector<unsigned char>> bad)
        : answers_(std::move(bad)) {
        const std::string address = lab.AddDeviceAddress(0, host);
        unicast_ = Bind(address, false);
        broadcast_ = Bind("10.77.1.255", true);
        thread_ = std::thread([this] { Loop(); });
    }
    // stop_ is set and the thread joined before the sockets are closed, so the loop never uses a
    // closed descriptor.
    ~BadResponder() {
        stop_ = true;
        thread_.join();
        ::close(unicast_);
        ::close(broadcast_);
    }

  private:
    static int Bind(const std::string& address, bool shared) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (shared) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The 20 ms receive timeout makes recvfrom return regularly, so the loop sees stop_ soon
        // after it is set.
        timeval tick{0, 20000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(52362);
        ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << address;
        return fd;
    }
    void Loop() {
        while (!stop_) {
            // Both sockets are served in turn. A timeout or error gives a result of 0 or less and
            // moves on to the other socket.
            for (int fd : {broadcast_, unicast_}) {
                unsigned char request[1500];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                if (::recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from),
                               &length) <= 0)
                    continue;
                // Every request gets every malformed answer, sent from the unicast socket so that
                // it comes from the responder's own address. An empty answer goes out as a
                // zero-length datagram.
                for (const auto& answer : answers_)
                    ::sendto(unicast_, answer.data(), answer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    }
    std::vector<std::vector<unsigned char>> answers_;
    int unicast_ = -1, broadcast_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Ten bytes whose last two are the product ID, high byte first: 7 gives 0 and 7.
std::vector<unsigned char> Answer(int productID) {
    return {0,
            1,
            0,
            0,
            0,
            4,
            1,
            76,
            static_cast<unsigned char>(productID >> 8),
            static_cast<unsigned char>(productID)};
}

TEST(ListAll, MalformedAnswersAreIgnoredWithoutHarm) {
    ZRN_RUN_ISOLATED([] {
        std::vector<LabDevice> devices = {{"K7", "ethernet", 0, 10, {}}};
        NetworkLab lab(1, devices);
        QuickListing();
        // The variants are: the top bit of byte 7 set, one byte too many, one byte too few, three
        // other product IDs, a 2000-byte datagram and an empty one.
        std::vector<unsigned char> errorBit = Answer(7);
        errorBit[7] |= 0x80;
        std::vector<unsigned char> longer = Answer(7);
        longer.push_back(0);
        std::vector<unsigned char> shorter = Answer(7);
        shorter.pop_back();
        std::vector<unsigned char> oversized(2000, 0x07);
        BadResponder bad(
            lab, 50, {errorBit, longer, shorter, Answer(5), Answer(0), Answer(84), oversized, {}});
        // A second round shows that the malformed answers left nothing behind that disturbs a
        // later listing.
        for (int round = 0; round < 2; ++round) {
            const Listing listing = ListAll(ZRN_dtANY, ZRN_ctANY);
            ASSERT_EQ(listing.code, 0);
            EXPECT_EQ(Serials(listing), SerialsOf(lab, {NetworkLab::Address(0, 10)}));
        }
    });
}

// Something that answers discovery as a K7 but is no device: it cannot be listed, and with
// nothing else found its failure is the call's result.
TEST(ListAll, AnImpostorIsNotListedAndItsFailureIsReported) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(1, {});
        QuickListing();
        // A short send/receive timeout makes the failed attempt to read the impostor end quickly.
        SetConfig(ZRN_SEND_RECEIVE_TIMEOUT_MS, 200);
        BadResponder impostor(lab, 60, {Answer(7)});
        const Listing listing = ListAll(ZRN_dtANY, ZRN_ctETHERNET);
        EXPECT_EQ(listing.code, ZRNE_ATTR_LOAD_COMM_FAILURE);
        EXPECT_TRUE(listing.devices.empty());
    });
}

TEST(ListAll, RepeatedListingLeaksNoDescriptor) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(2, MixedLab());
        QuickListing();
        // Warming up and one listing before the count put whatever the first use opens and keeps
        // into the baseline, so only descriptors the later listings leave open change the count.
        WarmUpLibrary();
        ASSERT_EQ(ListAll(ZRN_dtANY, ZRN_ctANY).devices.size(), 4u);
        const int before = CountOpenDescriptors();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(ListAll(ZRN_dtANY, ZRN_ctANY).devices.size(), 4u);
        EXPECT_EQ(CountOpenDescriptors(), before);
    });
}

}  // namespace
}  // namespace zrntest

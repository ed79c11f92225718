/*
 * Lists devices found by an open request that registers nothing. Each device's type, connection
 * type, serial number and IP address are copied into optional caller arrays at its listed
 * position. When the query names addresses, the bytes read from those registers go into a
 * fixed-size slot of the caller's buffer. ListMultipleAdapter drives the search and calls
 * ResolveQuery for each device. A device whose query fails is recorded as an error and gives its
 * position to the next device.
 */
#include "core/DeviceListing.h"

#include <cstring>
#include <numeric>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/ConnectionIntentTarget.h"
#include "core/ConnectionRequest.h"
#include "core/OpenSequence.h"
#include "core/RequestResults.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "services/Logger.h"
#include "transports/Connection.h"

// Each register is two bytes: numRegs {2, 3} gives 2 × 5 = 10 bytes per device.
int ListAllQuery::BytesPerDevice() const {
    return 2 * std::accumulate(numRegs.begin(), numRegs.end(), 0);
}

void DeviceListing::ListMultipleAdapter(OpenSequence& sequence, const OpenAdapter& adapter,
                                        int maxNumFound, const ListAllQuery& query,
                                        const ListAllOutputs& out) {
    if (!out.numFound) throw ZRNE_NULL_POINTER;
    *out.numFound = 0;
    ConnectionRequest request(adapter);
    // Setting minimum and maximum both to maxNumFound asks the open request to look for that many
    // devices.
    request.minimum = maxNumFound;
    request.maximum = maxNumFound;
    // Devices already registered are found too, and registerNew false keeps every connection found
    // here out of the registry.
    request.skipRegistered = false;
    request.registerNew = false;
    request.udpWanted = true;
    request.deepSearchMode = 2;

    // The connections opened here are released with the results when the call ends; open
    // devices keep theirs through the registry.
    RequestResults results;
    sequence.OpenRequest(request, results);

    const int stride = query.BytesPerDevice();
    int listed = 0;
    for (const auto& connection : results.GetConnections()) {
        // Results may hold more connections than maxNumFound, but the caller's arrays only have
        // room for that many.
        if (listed >= maxNumFound) break;
        if (!query.addresses.empty()) {
            try {
                // The slot starts at listed × stride: with a stride of 10, the third listed device
                // writes at offset 20. The long cast does the multiplication outside int.
                ResolveQuery(connection, query, out.bytes + static_cast<long>(listed) * stride);
            } catch (int code) {
                results.AddErrorWithDevice(code, "Error while querying device", *connection);
                continue;  // the next device takes this position
            }
        }
        const DevAttributes& attributes = connection->GetDevAttributes();
        if (out.deviceTypes) out.deviceTypes[listed] = attributes.GetDeviceType();
        if (out.connectionTypes)
            out.connectionTypes[listed] = static_cast<int>(connection->GetConnectionType());
        if (out.serialNumbers) out.serialNumbers[listed] = attributes.GetSerialNumber();
        if (out.ipAddresses)
            out.ipAddresses[listed] = static_cast<int>(connection->GetNativeEndianIPAddress());
        ++listed;
    }
    *out.numFound = listed;
    // The first recorded error is thrown only when no device was listed. If any device was listed,
    // the call succeeds and the recorded errors are not thrown.
    if (listed == 0 && results.GetNumErrors() > 0) throw results.GetConnectionRequestError(0);
}

void DeviceListing::ResolveQuery(const std::shared_ptr<Connection>& connection,
                                 const ListAllQuery& query, unsigned char* out) {
    const int frames = static_cast<int>(query.addresses.size());
    if (frames == 0) return;
    std::vector<ZRN_DataType> types(query.addresses.size(), ZRN_BYTE);
    std::vector<ZRN_Direction> directions(query.addresses.size(), ZRN_READ);
    std::vector<int> counts;
    // Every frame is read as ZRN_BYTE, so counts are in bytes, two per register.
    for (int registers : query.numRegs) counts.push_back(registers * 2);

    UserIntent intent;
    intent.SetConnection(std::make_shared<ConnectionIntentTarget>(connection));
    IntentFactory::GenerateIntent(frames, query.addresses.data(), types.data(), directions.data(),
                                  counts.data(), static_cast<const double*>(nullptr), &intent);
    ZRPipeline::SetDefaultConstraints(&intent);
    // The intent runs on the bare connection without the device validity check or the
    // operation-pending indication.
    intent.SetCheckDeviceValidity(false);
    intent.SetWillIndicateOperationPending(false);
    int errorAddress = 0;
    int code = ZRN_ExecuteUserIntent(&intent, &errorAddress);
    const int bytes = query.BytesPerDevice();
    // A response shorter than BytesPerDevice counts as a failure, so the memcpy below always has a
    // full stride of response bytes.
    if (code == 0 && intent.GetNumResponseDataBytes() < bytes)
        code = ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED;
    if (code != 0) {
        ZrnLog(ZRN_ERROR,
               "Unable to perform query on device of type: " +
                   DeviceUtilities::GetHumanString(connection->GetDevAttributes().GetDeviceType()) +
                   ". Error was: " + std::to_string(code),
               connection->GetUserHandle());
        throw code;
    }
    std::memcpy(out, intent.GetResponseDataBytes(), static_cast<std::size_t>(bytes));
}

#include "neighbour_doubles.h"

namespace orx_test {
NeighbourDoubles& Doubles() {
    static NeighbourDoubles d;
    return d;
}
void ResetDoubles() {
    Doubles() = NeighbourDoubles{};
}
} // namespace orx_test

BOOLEAN CallVideoRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet) {
    auto& d = orx_test::Doubles();
    d.videoRequests.push_back({view, packet->IoControlCode});
    packet->StatusBlock->Status = d.videoRequestStatus;
    packet->StatusBlock->Information = d.videoRequestInformation;
    return TRUE;
}

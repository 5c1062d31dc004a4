// A recorder of what the resource engine emits: the command words of every committed reservation (with its
// class), the allocation references, the pipeline syncs, idle waits and GPU-mask changes, and the 3D-engine
// rectangles asked of the fill context. While it is off every call goes to the real function.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct HAL_SURFACE;

namespace orx_test {
struct RecordedPacket {
    uint32_t PacketClass;
    std::vector<uint32_t> Words;
};
struct RecordedReference {
    HAL_SURFACE* Surface;
    uint32_t AllocationOffset;
    uint32_t DriverId;
    uint32_t WordIndex; // of the patched word in the committed stream
};
struct RecordedRect3D {
    uint32_t Color;
    HAL_SURFACE* Target;
    int32_t Rect[4];
    bool Mapped;
    std::array<float, 16> Mapping; // the mapping matrix when one was given
};
struct CommandRecorder {
    bool On = false;
    uint32_t RefuseReserve = 0; // refuse the n-th reservation (1-based); 0: none
    uint32_t Result3D = 0;      // what a 3D-engine rectangle answers
    uint32_t Reserves = 0;
    std::vector<RecordedPacket> Packets;
    std::vector<RecordedReference> References;
    std::vector<std::string> Events; // "sync 5", "idle", "mask 1", "rect3d"
    std::vector<RecordedRect3D> Rects3D;
    std::vector<uint32_t> Buffer = std::vector<uint32_t>(4096);
    uint32_t ReservedClass = 0;
    void (*Drain)() = nullptr; // run at every idle wait (e.g. the adapter model over the recorded words)
    // Every committed word in order.
    std::vector<uint32_t> Stream() const;
};
CommandRecorder& Recorder();
} // namespace orx_test

// The game profile file. The data is outside input: every read stays inside the bytes the file read gave, a
// name copy holds at most 1023 bytes, and the kept copy is exactly as long as the file.
#include "UserModeDX/hal/game_profile.h"

#include <algorithm>
#include <cstring>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/hal/request_service.h"

// Scans for the byte that ends the name and takes it as the first byte of the value, so Next is
// counted from that byte. With 41 42 01 00 00 00 at offset 4, end is 6, NameBytes 2 and Next 10.
uint32_t ReadGameProfileRecord(std::span<const uint8_t> data, uint32_t position, GAME_PROFILE_RECORD* record) {
    if (!record)
        return 0;
    std::memset(record, 0, sizeof *record);
    size_t end = position;
    // The compare is signed, so bytes 0x80 to 0xFF are negative and end a name just as 0 to 5 do.
    while (end < data.size() && static_cast<int8_t>(data[end]) > GAME_PROFILE_NAME_END)
        ++end;
    if (end >= data.size())
        return 0;
    const size_t nameBytes = end - position;
    // The clearing above supplies the terminator. A 1500-byte name is cut to 1023 bytes here,
    // while NameBytes still says 1500.
    std::memcpy(record->Name, data.data() + position, std::min<size_t>(nameBytes, GAME_PROFILE_NAME_BUFFER - 1));
    record->NameBytes = static_cast<uint32_t>(nameBytes);
    record->FirstNameByte = nameBytes ? static_cast<int8_t>(data[position]) : 0;
    record->EndByte = static_cast<int8_t>(data[end]);
    record->Next = static_cast<uint32_t>(end + GAME_PROFILE_VALUE_BYTES);
    return 1;
}

uint32_t SumGameProfile(std::span<const uint8_t> data) {
    uint32_t sum = GAME_PROFILE_CHECKSUM_SEED;
    // Keeps the subtraction below from wrapping; shorter data sums to the bare seed.
    if (data.size() < GAME_PROFILE_CHECKSUM_BYTES + GAME_PROFILE_VALUE_BYTES)
        return sum;
    GAME_PROFILE_RECORD record;
    const size_t last = data.size() - GAME_PROFILE_VALUE_BYTES;
    // Next is at least four past position, so the walk ends. A record starting in the last four
    // bytes is not summed.
    for (size_t position = GAME_PROFILE_CHECKSUM_BYTES; position < last; position = record.Next) {
        if (!ReadGameProfileRecord(data, static_cast<uint32_t>(position), &record))
            break;
        // Both bytes count as signed: 0x41 with end byte 0xFF adds 64, giving 0x1003F from the
        // seed.
        sum += static_cast<uint32_t>(int32_t{record.FirstNameByte} + int32_t{record.EndByte});
    }
    return sum;
}

namespace {

void DropKeptCopy(HAL_CONTEXT* context, ADAPTER_MULTI_GPU_STATE* state) {
    if (state->GameProfile) {
        POOL_BLOCK_RELEASE release{GAME_PROFILE_POOL_KIND, state->GameProfile};
        FreePoolBlock(context, &release);
    }
    state->GameProfile = nullptr;
    state->GameProfileBytes = 0;
}

} // namespace

void LoadGameProfile(HAL_CONTEXT* context, ADAPTER_MULTI_GPU_STATE* state) {
    if (!state)
        return;
    HANDLE file = OpenDriverFile(GAME_PROFILE_FILE_NAME);
    if (!file)
        return;
    uint32_t bytes = 0;
    const auto* data = static_cast<const uint8_t*>(ReadWholeFile(file, &bytes));
    if (!data || bytes == 0) {
        CloseDriverFile(file);
        return;
    }
    const std::span<const uint8_t> file_data(data, bytes);
    uint32_t checksum = 0;
    const bool has_checksum = bytes >= GAME_PROFILE_CHECKSUM_BYTES;
    if (has_checksum)
        checksum = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
    // A file of one to three bytes also drops the kept copy, unlike an empty one, which returned
    // above.
    if (!has_checksum || SumGameProfile(file_data) != checksum) {
        CloseDriverFile(file);
        DropKeptCopy(context, state);
        return;
    }
    POOL_BLOCK_REQUEST request{GAME_PROFILE_POOL_KIND, bytes, 0, nullptr, nullptr};
    // The old copy goes only once the new one is filled, so a failed allocation leaves it in
    // place.
    if (AllocPoolBlock(context, &request) == HAL_OK && request.Result) {
        std::memcpy(request.Result, data, bytes);
        DropKeptCopy(context, state);
        state->GameProfile = request.Result;
        state->GameProfileBytes = bytes;
    }
    CloseDriverFile(file);
}

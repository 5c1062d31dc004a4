// The game profile file: per-game records behind a checksum, kept whole in the adapter-shared record's
// multi-GPU state when the checksum holds.
#pragma once

#include <cstdint>
#include <span>

#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/hal_context.h"

inline constexpr char16_t GAME_PROFILE_FILE_NAME[] = u"TzGameProfile.cfg";
inline constexpr uint32_t GAME_PROFILE_POOL_KIND = 21;
inline constexpr uint32_t GAME_PROFILE_CHECKSUM_BYTES = 4; // the little-endian checksum at offset 0
inline constexpr uint32_t GAME_PROFILE_VALUE_BYTES = 4;    // the value behind each name
inline constexpr uint32_t GAME_PROFILE_CHECKSUM_SEED = 0xFFFF;
inline constexpr int8_t GAME_PROFILE_NAME_END = 5;         // a byte of signed value 5 or less ends a name
inline constexpr uint32_t GAME_PROFILE_NAME_BUFFER = 1024; // the name copy keeps at most 1023 bytes

// One record as the walk reads it.
struct GAME_PROFILE_RECORD {
    char Name[GAME_PROFILE_NAME_BUFFER]; // zero-terminated, cut at GAME_PROFILE_NAME_BUFFER - 1 bytes
    uint32_t NameBytes;                  // length of the name in the file
    int8_t FirstNameByte;                // 0 for an empty name
    int8_t EndByte;                      // the value's first byte, which ended the name
    uint32_t Next;                       // offset of the following record
};

// Reads the record at offset position of the file data: 1, or 0 when its name runs to the end of the data
// (the record is then left cleared).
uint32_t ReadGameProfileRecord(std::span<const uint8_t> data, uint32_t position, GAME_PROFILE_RECORD* record);
// The checksum the records of the data add up to (the seed plus each record's first name byte and end byte).
uint32_t SumGameProfile(std::span<const uint8_t> data);
// Reads the game profile file and keeps a copy (pool kind 21) in the state when its checksum holds; a bad sum
// drops the kept copy, every other failure leaves the state as it was.
void LoadGameProfile(HAL_CONTEXT* context, ADAPTER_MULTI_GPU_STATE* state);

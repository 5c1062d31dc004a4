// Which application runs: the executable's file name turned into an application id, the game-patch words of
// the hardware context, and the small tests through which the rest of the driver asks about both.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_context.h"

inline constexpr uint32_t APP_ID_NONE = 0;
inline constexpr uint32_t APP_ID_LAUNCHER = 189;       // the launcher's own entry (not reported)
inline constexpr uint32_t APP_ID_LAUNCHED_KIND1 = 190; // started by the known launcher, kind 1
inline constexpr uint32_t APP_ID_LAUNCHED_KIND2 = 191; // started by the known launcher, kind 2
inline constexpr uint32_t APP_ID_OPTIONAL_A = 211;     // from the first optional table
inline constexpr uint32_t APP_ID_OPTIONAL_B = 164;     // from the second optional table
inline constexpr uint32_t APP_ID_SUPPRESSED = 178;     // never reported: its names give APP_ID_NONE

inline constexpr uint32_t APP_MODULE_PATH_BYTES = 1024;
inline constexpr uint32_t APP_CANDIDATE_MAX_CHARS = 1023;

// Game-patch words of HAL_CONTEXT::GamePatch (low and high halves of three patch words and the patch data).
enum GAME_PATCH_HALF : uint32_t {
    GAME_PATCH_0_LOW = 0,
    GAME_PATCH_0_HIGH = 1,
    GAME_PATCH_1_LOW = 2,
    GAME_PATCH_1_HIGH = 3,
    GAME_PATCH_2_LOW = 4,
    GAME_PATCH_2_HIGH = 5,
    GAME_PATCH_DATA_LOW = 6,
    GAME_PATCH_DATA_HIGH = 7,
};
// High half of patch word 2: the detected application's special cases are active (0x80 chip 9, 0x100 chip 11).
inline constexpr uint32_t GAME_PATCH_2H_APP_CASES = 0x180;

// The scrambling of stored and candidate names: an upper-cased character XOR a mask that depends only on its
// position.
constexpr uint8_t AppNamePositionMask(uint32_t position) {
    return static_cast<uint8_t>(0x10u | ((position * 7u + 3u) & 0xFu));
}

uint32_t DetectApplication(HAL_CONTEXT* context);
uint32_t MatchExeName(const char* name, uint32_t* t3, uint32_t* t4, uint32_t* launcherFlag, uint32_t* launcherKind);
uint32_t MatchShortExeName(const char* candidate, const char* stored, const char* plain);
uint32_t LoadGamePatches(HAL_CONTEXT* context, uint32_t reselect);
uint32_t IsApplication(HAL_CONTEXT* context, uint32_t id);
uint32_t IsGamePatchEnabled(HAL_CONTEXT* context, uint32_t id, uint32_t flag);
uint32_t TestGamePatchFlags(HAL_CONTEXT* context, uint32_t lowMask, uint32_t highMask, uint32_t id);
uint32_t LookupPatchFlags(int32_t key);

// The row of DEVICE_CONFIG_OPS that a context on this adapter uses: the first GPU's family index, or 2 for
// family 0 with chip type 2 (the simulator's own chip).
uint32_t DeviceFamilyRow(HAL_CONTEXT* context);

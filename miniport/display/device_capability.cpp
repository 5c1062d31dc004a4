// Which combinations of output devices the two display controllers can drive, and how a combination is split
// between them.
#include "miniport/display/display_services.h"

namespace {

// Drops bits 7 and 15 and the whole upper half before the lookup, so they cannot make a
// combination fail.
constexpr ULONG kCombinationMask = 0x7F7F;

// single: out[0] only. both: one controller without dual view, one each with it. split: one each always.
enum class Kind { Single, Both, Split };

// First and Second share no bits and together make up Devices.
struct COMBINATION {
    ULONG Devices;
    ULONG First;
    ULONG Second;
    Kind How;
};

constexpr COMBINATION kCombinations[] = {
    {0x1, 0x1, 0, Kind::Single},         {0x2, 0x2, 0, Kind::Single},         {0x4, 0x4, 0, Kind::Single},
    {0x8, 0x8, 0, Kind::Single},         {0x10, 0x10, 0, Kind::Single},       {0x20, 0x20, 0, Kind::Single},
    {0x40, 0x40, 0, Kind::Single},       {0x200, 0x200, 0, Kind::Single},     {0x400, 0x400, 0, Kind::Single},
    {0x1000, 0x1000, 0, Kind::Single},   {0x2000, 0x2000, 0, Kind::Single},   {0x3, 0x2, 0x1, Kind::Both},
    {0x5, 0x1, 0x4, Kind::Split},        {0x6, 0x2, 0x4, Kind::Split},        {0x7, 0x3, 0x4, Kind::Split},
    {0x9, 0x1, 0x8, Kind::Both},         {0xA, 0x2, 0x8, Kind::Split},        {0x11, 0x10, 0x1, Kind::Both},
    {0x12, 0x2, 0x10, Kind::Both},       {0x14, 0x10, 0x4, Kind::Split},      {0x18, 0x10, 0x8, Kind::Split},
    {0x21, 0x20, 0x1, Kind::Both},       {0x22, 0x2, 0x20, Kind::Both},       {0x24, 0x20, 0x4, Kind::Split},
    {0x25, 0x21, 0x4, Kind::Split},      {0x28, 0x20, 0x8, Kind::Split},      {0x30, 0x20, 0x10, Kind::Both},
    {0x41, 0x1, 0x40, Kind::Both},       {0x201, 0x1, 0x200, Kind::Both},     {0x202, 0x2, 0x200, Kind::Both},
    {0x210, 0x10, 0x200, Kind::Both},    {0x220, 0x20, 0x200, Kind::Both},    {0x240, 0x40, 0x200, Kind::Both},
    {0x401, 0x400, 0x1, Kind::Both},     {0x402, 0x2, 0x400, Kind::Both},     {0x404, 0x400, 0x4, Kind::Split},
    {0x408, 0x400, 0x8, Kind::Split},    {0x410, 0x400, 0x10, Kind::Both},    {0x420, 0x20, 0x400, Kind::Both},
    {0x1001, 0x1, 0x1000, Kind::Both},   {0x1002, 0x2, 0x1000, Kind::Both},   {0x1040, 0x40, 0x1000, Kind::Both},
    {0x1400, 0x400, 0x1000, Kind::Both}, {0x2001, 0x1, 0x2000, Kind::Both},   {0x2002, 0x2, 0x2000, Kind::Both},
    {0x2040, 0x40, 0x2000, Kind::Both},  {0x2400, 0x400, 0x2000, Kind::Both},
};

} // namespace

// Returns 1 for a listed combination, else 0 with nothing written. Callers clear both entries
// beforehand, because devices[1] is left alone when one controller takes the whole set.
ULONG GetDeviceCapability(VIEW_EXTENSION* view, ULONG combination, ULONG dualView, ULONG* devices) {
    (void)view;
    const ULONG masked = combination & kCombinationMask;
    for (const COMBINATION& c : kCombinations) {
        // The match is exact: a subset or superset of a listed combination does not count.
        if (c.Devices != masked)
            continue;
        switch (c.How) {
            case Kind::Single:
                devices[0] = c.First;
                break;
            case Kind::Both:
                if (dualView) {
                    // Combination 0x3 becomes 0x2 on the first controller and 0x1 on the second.
                    devices[0] = c.First;
                    devices[1] = c.Second;
                } else {
                    // Without dual view the same 0x3 goes to the first controller as a whole, and
                    // both devices share its timing.
                    devices[0] = c.First | c.Second;
                }
                break;
            case Kind::Split:
                // Combination 0x5 is divided into 0x1 and 0x4 whatever dualView says.
                devices[0] = c.First;
                devices[1] = c.Second;
                break;
        }
        // The combinations are distinct, so the first match is the only one.
        return 1;
    }
    return 0;
}

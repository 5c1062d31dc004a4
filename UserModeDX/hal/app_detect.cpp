// Application detection and the game-patch words.
#include "UserModeDX/hal/app_detect.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "platform/win32/module.h"

namespace {

// ---- the stored tables, scrambled at compile time

struct PlainName {
    uint32_t id; // application id, or the kind of a launcher entry
    const char* name;
};

// The same list is included five times, and a different row macro is defined before each include
// to choose which rows land in which table. The row order in the list becomes the search order,
// and MatchExeName stops at the first hit in this table.
constexpr PlainName kPlainMain[] = {
#define APP_NAME(id, name) {id, name},
#include "UserModeDX/hal/app_names.inc"
};
constexpr PlainName kPlainLauncher[] = {
#define LAUNCHER_NAME(id, name) {id, name},
#include "UserModeDX/hal/app_names.inc"
};
constexpr PlainName kPlainLauncherKinds[] = {
#define LAUNCHER_KIND_NAME(kind, name) {kind, name},
#include "UserModeDX/hal/app_names.inc"
};
constexpr PlainName kPlainT3[] = {
#define T3_NAME(id, name) {id, name},
#include "UserModeDX/hal/app_names.inc"
};
constexpr PlainName kPlainT4[] = {
#define T4_NAME(id, name) {id, name},
#include "UserModeDX/hal/app_names.inc"
};

// Only a to z change, whatever the locale: 'a' (0x61) becomes 'A' (0x41), while digits,
// punctuation and bytes above 0x7F pass through unchanged.
constexpr char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

// The mask depends only on the position, so two characters that are equal apart from case scramble
// to the same byte at the same index. That is why names can be compared in scrambled form without
// ever being unscrambled.
constexpr char ScrambleChar(char c, size_t position) {
    return static_cast<char>(static_cast<uint8_t>(UpperAscii(c)) ^
                             AppNamePositionMask(static_cast<uint32_t>(position)));
}

constexpr size_t NameLength(const char* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Counts one terminator per name, matching how BuildPool advances its write position. If the two
// disagreed, the pool would overflow or carry unused bytes.
template <size_t N> constexpr size_t PoolBytes(const PlainName (&table)[N]) {
    size_t bytes = 0;
    for (const PlainName& e : table)
        bytes += NameLength(e.name) + 1;
    return bytes;
}

// Every name of one table, scrambled and zero-terminated, one after the other.
template <size_t Bytes, size_t N> struct NamePool {
    std::array<char, Bytes> bytes{};
    std::array<uint32_t, N> id{};
    std::array<uint32_t, N> offset{};
    std::array<uint32_t, N> length{};
};

// Packs the names back to back and records where each one starts. Names of 5 and 7 characters get
// offsets 0 and 6 and fill 14 bytes. The mask position k restarts at 0 for each name, as it does
// in BuildCandidate; using the pool offset instead would make every name after the first
// unmatchable.
template <size_t Bytes, size_t N> constexpr NamePool<Bytes, N> BuildPool(const PlainName (&table)[N]) {
    NamePool<Bytes, N> pool;
    size_t at = 0;
    for (size_t i = 0; i < N; ++i) {
        size_t length = NameLength(table[i].name);
        pool.id[i] = table[i].id;
        pool.offset[i] = static_cast<uint32_t>(at);
        pool.length[i] = static_cast<uint32_t>(length);
        for (size_t k = 0; k < length; ++k)
            pool.bytes[at + k] = ScrambleChar(table[i].name[k], k);
        pool.bytes[at + length] = '\0';
        at += length + 1;
    }
    return pool;
}

// A stored name must survive scrambling as a plain zero-terminated string: no byte may turn into 0, and no
// name may be longer than a candidate can be.
template <size_t N> constexpr bool NamesStorable(const PlainName (&table)[N]) {
    for (const PlainName& e : table) {
        size_t length = NameLength(e.name);
        // Because no stored name is empty, an empty candidate can never equal an entry.
        if (length == 0 || length > APP_CANDIDATE_MAX_CHARS)
            return false;
        for (size_t k = 0; k < length; ++k) {
            // Stored names must already be in upper case, although ScrambleChar would fold them
            // anyway.
            if (e.name[k] != UpperAscii(e.name[k]) || ScrambleChar(e.name[k], k) == '\0')
                return false;
        }
    }
    return true;
}

// Checks both directions: each id from 1 to 425 has at least one name, and no name carries an id
// outside that range. Duplicates are allowed, so the 438 names include 13 more than there are ids,
// and several executables can share one id.
constexpr bool EveryIdPresent() {
    for (uint32_t id = 1; id <= 425; ++id) {
        bool found = false;
        for (const PlainName& e : kPlainMain)
            found = found || e.id == id;
        if (!found)
            return false;
    }
    for (const PlainName& e : kPlainMain) {
        if (e.id < 1 || e.id > 425)
            return false;
    }
    return true;
}

// 438 names and the closing empty entry.
static_assert(std::size(kPlainMain) + 1 == 439);
static_assert(std::size(kPlainLauncher) == 1 && kPlainLauncher[0].id == APP_ID_LAUNCHER);
// MatchExeName branches on the literal kinds 1 and 2, so a new kind needs a branch there as well
// as a change here.
static_assert(std::size(kPlainLauncherKinds) == 2 && kPlainLauncherKinds[0].id == 1 && kPlainLauncherKinds[1].id == 2);
static_assert(std::size(kPlainT3) == 2 && kPlainT3[0].id == APP_ID_OPTIONAL_A && kPlainT3[1].id == APP_ID_OPTIONAL_A);
static_assert(std::size(kPlainT4) == 1 && kPlainT4[0].id == APP_ID_OPTIONAL_B);
static_assert(EveryIdPresent());
static_assert(NamesStorable(kPlainMain) && NamesStorable(kPlainLauncher) && NamesStorable(kPlainLauncherKinds) &&
              NamesStorable(kPlainT3) && NamesStorable(kPlainT4));

constexpr auto kMain = BuildPool<PoolBytes(kPlainMain)>(kPlainMain);
constexpr auto kLauncher = BuildPool<PoolBytes(kPlainLauncher)>(kPlainLauncher);
constexpr auto kLauncherKinds = BuildPool<PoolBytes(kPlainLauncherKinds)>(kPlainLauncherKinds);
constexpr auto kT3 = BuildPool<PoolBytes(kPlainT3)>(kPlainT3);
constexpr auto kT4 = BuildPool<PoolBytes(kPlainT4)>(kPlainT4);

// The candidate: the file name upper-cased and scrambled, at most APP_CANDIDATE_MAX_CHARS characters. Its
// length is kept, so that a name holding a byte that scrambles to 0 cannot pass for a shorter stored name.
struct Candidate {
    char text[APP_CANDIDATE_MAX_CHARS + 1];
    size_t length;
};

void BuildCandidate(const char* name, Candidate* candidate) {
    size_t n = 0;
    for (; n < APP_CANDIDATE_MAX_CHARS && name[n]; ++n)
        candidate->text[n] = ScrambleChar(name[n], n);
    candidate->text[n] = '\0';
    candidate->length = n;
}

template <typename Pool> const char* StoredName(const Pool& pool, size_t i) {
    return pool.bytes.data() + pool.offset[i];
}

// Lengths are compared first, which keeps memcmp inside the stored name and rules out prefix
// matches.
template <typename Pool> bool Equals(const Candidate& candidate, const Pool& pool, size_t i) {
    return pool.length[i] == candidate.length &&
           std::memcmp(StoredName(pool, i), candidate.text, candidate.length) == 0;
}

// Index of the first entry whose name equals the candidate, or the table's size.
template <typename Pool> size_t FindEqual(const Candidate& candidate, const Pool& pool) {
    size_t i = 0;
    while (i < pool.id.size() && !Equals(candidate, pool, i))
        ++i;
    return i;
}

struct PatchFlagRow {
    int32_t key;
    uint32_t value;
};
// Only key 2 yields a nonzero value. Keys 7 and 8 have no row, and LookupPatchFlags answers 0 for
// them just as it does for the listed zero rows.
constexpr PatchFlagRow kPatchFlags[] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {9, 0}, {-1, 0}};

} // namespace

// Candidate and stored are both scrambled, while plain is the same file name unscrambled, needed
// to see the tilde. For LONGNA~1.EXE only LONGNA is compared, so it matches any stored name
// starting with those six letters; the digit and the extension play no part.
uint32_t MatchShortExeName(const char* candidate, const char* stored, const char* plain) {
    if (!candidate || !stored || !plain)
        return 0;
    // The form NAMEXX~N.EXE: exactly 12 characters with the tilde at index 6.
    if (strnlen(plain, 13) != 12 || plain[6] != '~')
        return 0;
    size_t n = strnlen(stored, 6);
    for (size_t i = 0; i < n; ++i) {
        if (candidate[i] != stored[i])
            return 0;
    }
    return 1;
}

// The two launcher outputs are in-out state: a match sets them, but a miss leaves them alone, so a
// launcher seen in one call can pair with a kind seen in a later one. The caller must initialise
// them before the first call. By contrast, t3 and t4 are cleared on entry. A null output pointer
// also turns off the effect of its table.
uint32_t MatchExeName(const char* name, uint32_t* t3, uint32_t* t4, uint32_t* launcherFlag, uint32_t* launcherKind) {
    if (!name)
        return APP_ID_NONE;
    Candidate candidate;
    BuildCandidate(name, &candidate);
    uint32_t id = APP_ID_NONE;

    if (FindEqual(candidate, kLauncher) < kLauncher.id.size() && launcherFlag)
        *launcherFlag = 1;
    if (size_t k = FindEqual(candidate, kLauncherKinds); k < kLauncherKinds.id.size() && launcherKind)
        *launcherKind = kLauncherKinds.id[k];
    if (t3) {
        *t3 = 0;
        if (size_t k = FindEqual(candidate, kT3); k < kT3.id.size()) {
            id = kT3.id[k];
            *t3 = 1;
        }
    }
    // Runs after the t3 lookup, so its id would win if a name were in both tables.
    if (t4) {
        *t4 = 0;
        if (size_t k = FindEqual(candidate, kT4); k < kT4.id.size()) {
            id = kT4.id[k];
            *t4 = 1;
        }
    }
    if (id == APP_ID_NONE) {
        for (size_t i = 0; i < kMain.id.size(); ++i) {
            // Exact and short forms are tried together per entry, so when several stored names
            // share their first six characters, the earliest one decides the id of a short name.
            if (Equals(candidate, kMain, i) || MatchShortExeName(candidate.text, StoredName(kMain, i), name)) {
                id = kMain.id[i];
                break;
            }
        }
    }
    // Once both halves are present, the launched kind replaces whatever id was found above, and
    // both values are reset so that the pair is used only once.
    if (launcherFlag && launcherKind && *launcherFlag != 0 && *launcherKind != 0) {
        if (*launcherKind == 1)
            id = APP_ID_LAUNCHED_KIND1;
        else if (*launcherKind == 2)
            id = APP_ID_LAUNCHED_KIND2;
        *launcherFlag = 0;
        *launcherKind = 0;
    }
    // An entry with the suppressed id still ends the search, but the caller sees it as no
    // application.
    return id == APP_ID_SUPPRESSED ? APP_ID_NONE : id;
}

uint32_t DetectApplication(HAL_CONTEXT* context) {
    (void)context;
    char path[APP_MODULE_PATH_BYTES];
    // A null module handle asks for the path of the process's own executable, not of this library.
    DWORD length = GetModuleFileNameA(nullptr, path, APP_MODULE_PATH_BYTES);
    // A path that did not fit comes back cut: its file name is not the program's, so it names nothing.
    if (length == 0 || length >= APP_MODULE_PATH_BYTES)
        return APP_ID_NONE;
    path[APP_MODULE_PATH_BYTES - 1] = '\0';
    const char* slash = std::strrchr(path, '\\');
    // With all four outputs null, only the main table can determine the id.
    return MatchExeName(slash ? slash + 1 : path, nullptr, nullptr, nullptr, nullptr);
}

uint32_t DeviceFamilyRow(HAL_CONTEXT* context) {
    const HW_GPU_INFO* gpu = context && context->HwAdapter ? context->HwAdapter->GpuInfo : nullptr;
    if (!gpu)
        return 0;
    if (gpu->Head.FamilyIndex == HW_FAMILY_ROW_SIMULATED && UmdChipTraits(gpu->Head.ChipType).SimulatorFamilyRow)
        return HW_FAMILY_ROW_SIMULATOR_CHIP;
    return gpu->Head.FamilyIndex;
}

uint32_t LoadGamePatches(HAL_CONTEXT* context, uint32_t reselect) {
    if (!context)
        return 0;
    // Reselecting needs the adapter to find the family row. Without one the function leaves early,
    // and the flags, patch words and application id keep their previous values.
    if (reselect) {
        if (!context->HwAdapter)
            return 0;
        context->DeviceConfigOps = DeviceConfigOpsRow(DeviceFamilyRow(context));
    }
    const uint32_t* settings = context->Settings;
    if (!settings || settings[DS_VKTDW_GamePatchDisableRegOverride] != 0) {
        context->CompatibilityFlags = 0;
        std::memset(context->GamePatch, 0, sizeof context->GamePatch);
    } else {
        context->CompatibilityFlags = settings[DS_VKTDW_GamePatchFlags_Global];
        // Relies on the patch word settings being consecutive and in the same order as GamePatch.
        for (uint32_t i = 0; i < HAL_GAME_PATCH_WORDS; ++i)
            context->GamePatch[i] = settings[DS_VKTDW_GamePatchFlags_0L + i];
    }
    // The id is stored before the callback runs, so the callback finds flags, patch words and id
    // already loaded in the context.
    context->ApplicationId = DetectApplication(context);
    const DEVICE_CONFIG_OPS* ops = context->DeviceConfigOps;
    if (ops && ops->pfnApplyAppCompat)
        ops->pfnApplyAppCompat(context);
    return 0;
}

uint32_t IsApplication(HAL_CONTEXT* context, uint32_t id) {
    return context && context->ApplicationId == id ? 1 : 0;
}

// APP_ID_NONE and a zero flag act as wildcards. With flag 4 and CompatibilityFlags 6, the common
// bit 4 is enough for a match.
uint32_t IsGamePatchEnabled(HAL_CONTEXT* context, uint32_t id, uint32_t flag) {
    if (!context)
        return 0;
    // Contexts of any other kind reload everything on each query, which overwrites their flags,
    // patch words and id; a device context answers from what was loaded earlier.
    if (context->Kind != HAL_CONTEXT_KIND_DEVICE)
        LoadGamePatches(context, 1);
    bool idMatches = id == APP_ID_NONE || id == context->ApplicationId;
    bool flagMatches = flag == 0 || (flag & context->CompatibilityFlags) != 0;
    return idMatches && flagMatches ? 1 : 0;
}

// One common bit in either word is enough, and two zero masks always give 0. Unlike
// IsGamePatchEnabled, nothing is reloaded and APP_ID_NONE is no wildcard: it matches only when no
// application was recognised.
uint32_t TestGamePatchFlags(HAL_CONTEXT* context, uint32_t lowMask, uint32_t highMask, uint32_t id) {
    if (!context)
        return 0;
    uint32_t bits =
        (context->GamePatch[GAME_PATCH_2_LOW] & lowMask) | (context->GamePatch[GAME_PATCH_2_HIGH] & highMask);
    return bits != 0 && context->ApplicationId == id ? 1 : 0;
}

uint32_t LookupPatchFlags(int32_t key) {
    for (const PatchFlagRow& row : kPatchFlags) {
        if (row.key == key)
            return row.value;
    }
    return 0;
}

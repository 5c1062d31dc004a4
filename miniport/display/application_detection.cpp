// Kernel-side application detection: the image-load and process notify routines learn which known application
// runs from the executable's file name, and keep its profile id in the adapter for the decisions that depend on
// it (modes offered, mode-set checks, device switching). Names are compared in a scrambled upper-case form.
//
// The notify routines may run at the same time on different threads: each keeps its names in locals, and the
// module state with the profile id is read and written under one mutex that only these routines take.
#include <array>
#include <span>
#include <string_view>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace {

// A scrambled upper-case name: each byte XORed with a mask that depends only on its position.
inline constexpr size_t kProfileNameBytes = 32;
struct PROFILE_NAME {
    UCHAR Length;
    UCHAR Bytes[kProfileNameBytes];
};
struct PROFILE_ENTRY {
    ULONG Value;
    PROFILE_NAME Name;
};

constexpr UCHAR Upper(UCHAR c) {
    return c >= 'a' && c <= 'z' ? UCHAR(c - 32) : c;
}
constexpr UCHAR Mask(size_t position) {
    return UCHAR(0xA5 ^ (position * 0x3B + 0x11));
}
constexpr PROFILE_NAME Scramble(std::string_view plain) {
    PROFILE_NAME n{};
    n.Length = UCHAR(plain.size() < kProfileNameBytes ? plain.size() : kProfileNameBytes);
    for (size_t i = 0; i < n.Length; ++i)
        n.Bytes[i] = Upper(UCHAR(plain[i])) ^ Mask(i);
    return n;
}
constexpr PROFILE_ENTRY Entry(ULONG value, std::string_view plain) {
    return {value, Scramble(plain)};
}

// Profile ids with a meaning of their own.
constexpr ULONG kMarkerPairKind1Id = 190;
constexpr ULONG kMarkerPairKind2Id = 191;
constexpr ULONG kIgnoredId = 178;

// The profile tables. The names are the driver's own data.
constexpr std::array kMainTable = {
    Entry(8, "PALETTEQUEST.EXE"), Entry(9, "WIDEBLOCKER.EXE"),    Entry(20, "HALF-LIFE2.EXE"),
    Entry(158, "STARHAULER.EXE"), Entry(159, "DUNEDRIVER.EXE"),   Entry(160, "FROSTARENA.EXE"),
    Entry(161, "IRONTIDE.EXE"),   Entry(162, "LONGNAMEGAME.EXE"), Entry(178, "QUIETVIEWER.EXE"),
    Entry(246, "CLOUDRALLY.EXE"), Entry(247, "NIGHTFLEET.EXE"),   Entry(248, "EMBERKEEP.EXE"),
    Entry(298, "REXUE.EXE"),      Entry(357, "SMALLMODES.EXE"),   Entry(20, "RUNE.EXE"),
};
constexpr std::array kOutTable = {Entry(246, "OUTRIDER.EXE"), Entry(247, "OUTPOST.EXE")};
constexpr std::array kKeepTable = {Entry(248, "KEEPALIVE.EXE")};
constexpr std::array kMarkerTable = {Entry(0, "LAUNCHMARK.EXE")};
constexpr std::array kPairTable = {Entry(1, "PAIRFIRST.EXE"), Entry(2, "PAIRSECOND.EXE")};

// Names longer than this are looked up by their first characters.
constexpr size_t kScrambledMax = 1024;
// A file or folder name keeps at most this many characters (and a terminating zero).
constexpr size_t kNameChars = 255;
// An 8.3 short name: 12 characters, '~' at index 6; it matches on the first six characters.
constexpr size_t kShortNameLength = 12;
constexpr size_t kShortNameTilde = 6;
constexpr size_t kShortNamePrefix = 6;
// The loaded profile table: entries from byte 4 on; a name byte is above 5, a value's first byte is not.
constexpr size_t kLoadedTableFirstEntry = 4;
constexpr UCHAR kLoadedNameEnd = 5;

struct SCRAMBLED {
    size_t Length = 0;
    std::array<UCHAR, kScrambledMax> Bytes{};
};

SCRAMBLED ScrambleName(const char* name) {
    SCRAMBLED s;
    while (s.Length < kScrambledMax && name[s.Length] != 0) {
        s.Bytes[s.Length] = Upper(UCHAR(name[s.Length])) ^ Mask(s.Length);
        ++s.Length;
    }
    return s;
}

bool Equal(const SCRAMBLED& s, const PROFILE_NAME& n) {
    if (s.Length != n.Length)
        return false;
    for (size_t i = 0; i < s.Length; ++i)
        if (s.Bytes[i] != n.Bytes[i])
            return false;
    return true;
}

const PROFILE_ENTRY* Find(std::span<const PROFILE_ENTRY> table, const SCRAMBLED& s) {
    for (const PROFILE_ENTRY& e : table)
        if (Equal(s, e.Name))
            return &e;
    return nullptr;
}

// The module state: the notify context, the profiled process and the flags of the tables that raise one.
struct DETECTION_STATE {
    VIEW_EXTENSION* Context = nullptr;
    HANDLE ProfiledProcess = nullptr;
    ULONG Keep = 0;
    ULONG Marker = 0;
    ULONG PairKind = 0;
};
DETECTION_STATE g_state;

// The mutex of the module state and the profile id.
struct DETECTION_LOCK {
    KMUTEX Mutex;
    DETECTION_LOCK() { KeInitializeMutex(&Mutex, 0); }
};
KMUTEX* StateMutex() {
    static DETECTION_LOCK lock;
    return &lock.Mutex;
}
class StateGuard {
public:
    StateGuard() { KeWaitForSingleObject(StateMutex(), Executive, KernelMode, FALSE, nullptr); }
    ~StateGuard() { KeReleaseMutex(StateMutex(), FALSE); }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;
};

// Copies characters [begin, end) of the image name as upper-case bytes, at most kNameChars of them.
void CopyName(const WCHAR* chars, size_t begin, size_t end, char (&out)[kNameChars + 1]) {
    size_t n = 0;
    for (size_t i = begin; i < end && n < kNameChars; ++i)
        out[n++] = char(Upper(UCHAR(chars[i] & 0xFF)));
    out[n] = 0;
}

void SetProfileId(HW_DEVICE_EXTENSION* hw, ULONG id) {
    hw->ApplicationProfileId = id;
    if (hw->PartnerExtension)
        hw->PartnerExtension->ApplicationProfileId = id;
}

} // namespace

ULONG ScrambleProfileName(const char* name, UCHAR* out, ULONG capacity) {
    if (!name || !out)
        return 0;
    const SCRAMBLED s = ScrambleName(name);
    const ULONG n = ULONG(s.Length < capacity ? s.Length : capacity);
    for (ULONG i = 0; i < n; ++i)
        out[i] = s.Bytes[i];
    return n;
}

void LookupLoadedProfileTable(HW_DEVICE_EXTENSION* hw, const char* name) {
    if (!hw || !hw->LoadedProfileTable || !name)
        return;
    const SCRAMBLED s = ScrambleName(name);
    const UCHAR* table = hw->LoadedProfileTable;
    const size_t size = hw->LoadedProfileTableSize;
    size_t at = kLoadedTableFirstEntry;
    while (at < size) {
        // The name runs up to the first byte of 5 or less: the value's first byte.
        const size_t start = at;
        while (at < size && table[at] > kLoadedNameEnd)
            ++at;
        if (size - at < sizeof(ULONG))
            return;
        const ULONG value =
            ULONG(table[at]) | ULONG(table[at + 1]) << 8 | ULONG(table[at + 2]) << 16 | ULONG(table[at + 3]) << 24;
        const size_t length = at - start;
        at += sizeof(ULONG);
        if (length != s.Length)
            continue;
        bool equal = true;
        for (size_t i = 0; i < length && equal; ++i)
            equal = table[start + i] == s.Bytes[i];
        if (!equal)
            continue;
        hw->ApplicationProfileWord2 = value;
        if (hw->PartnerExtension)
            hw->PartnerExtension->ApplicationProfileWord2 = value;
        return;
    }
}

ULONG MatchShortFileName(const UCHAR* candidate, const UCHAR* entry, ULONG entryLength, const char* plainName) {
    size_t length = 0;
    while (length <= kShortNameLength && plainName[length] != 0)
        ++length;
    if (length != kShortNameLength || plainName[kShortNameTilde] != '~')
        return 0;
    const size_t prefix = entryLength < kShortNamePrefix ? entryLength : kShortNamePrefix;
    for (size_t i = 0; i < prefix; ++i)
        if (candidate[i] != entry[i])
            return 0;
    return 1;
}

ULONG LookupApplicationProfile(const char* name, ULONG* out, ULONG* keep, ULONG* marker, ULONG* pairKind) {
    if (!name)
        return 0;
    // 1. The scrambled upper-case name.
    const SCRAMBLED s = ScrambleName(name);
    ULONG id = 0;
    bool found = false;
    // 2-3. The tables that only raise a flag or set the pair kind.
    if (marker && Find(kMarkerTable, s))
        *marker = 1;
    if (const PROFILE_ENTRY* e = Find(kPairTable, s); e && pairKind)
        *pairKind = e->Value;
    // 4-5. The out and keep-process tables.
    if (out) {
        *out = 0;
        if (const PROFILE_ENTRY* e = Find(kOutTable, s)) {
            id = e->Value;
            found = true;
            *out = 1;
        }
    }
    if (keep) {
        *keep = 0;
        if (const PROFILE_ENTRY* e = Find(kKeepTable, s)) {
            id = e->Value;
            found = true;
            *keep = 1;
        }
    }
    // 6. The main table, whole names or 8.3 short names.
    if (!found) {
        for (const PROFILE_ENTRY& e : kMainTable) {
            if (Equal(s, e.Name) || (s.Length >= kShortNamePrefix &&
                                     MatchShortFileName(s.Bytes.data(), e.Name.Bytes, e.Name.Length, name))) {
                id = e.Value;
                break;
            }
        }
    }
    // 7. A launcher marker followed by one of the pair.
    if (marker && pairKind && *marker && *pairKind) {
        id = *pairKind == 1 ? kMarkerPairKind1Id : *pairKind == 2 ? kMarkerPairKind2Id : id;
        *marker = 0;
        *pairKind = 0;
    }
    // 8. A profile the driver leaves alone.
    return id == kIgnoredId ? 0 : id;
}

void SetApplicationNotifyContext(VIEW_EXTENSION* view) {
    // Detection starts afresh: no process profiled, no flag raised.
    StateGuard guard;
    g_state = DETECTION_STATE{};
    g_state.Context = view;
}

void ImageLoadNotify(UNICODE_STRING* fullImageName, HANDLE processId, IMAGE_INFO* info) {
    // 1. Nothing to look at.
    if (!fullImageName || !info || !fullImageName->Buffer)
        return;
    // 2-3. File and folder name from the last two backslashes, within the name's stated length.
    const WCHAR* chars = fullImageName->Buffer;
    size_t length = 0;
    const size_t stated = fullImageName->Length / sizeof(WCHAR);
    size_t last = SIZE_MAX, before = SIZE_MAX;
    while (length < stated && chars[length] != 0) {
        if (chars[length] == u'\\') {
            before = last;
            last = length;
        }
        ++length;
    }
    char file[kNameChars + 1] = {};
    char folder[kNameChars + 1] = {};
    CopyName(chars, last == SIZE_MAX ? 0 : last + 1, length, file);
    if (last != SIZE_MAX && before != SIZE_MAX)
        CopyName(chars, before + 1, last, folder);
    // 4. Two applications known by their folder.
    const std::string_view fileName(file), folderName(folder);
    const char* lookup = file;
    if (fileName == "HL2.EXE" && folderName == "HALF-LIFE 2")
        lookup = "HALF-LIFE2.EXE";
    else if (fileName == "CLIENT.EXE" && folderName == "CLIENT")
        lookup = "REXUE.EXE";

    StateGuard guard;
    if (!g_state.Context)
        return;
    // A second image of the profiled process counts only after a launcher marker.
    if (g_state.ProfiledProcess && g_state.ProfiledProcess == processId && !g_state.Marker)
        return;
    // 5. The profile, and whether it only names the process.
    ULONG out = 0;
    const ULONG id = LookupApplicationProfile(lookup, &out, &g_state.Keep, &g_state.Marker, &g_state.PairKind);
    // 6. The adapter's loaded profile table, when it holds one.
    if (g_state.Context->HwDeviceExtension && g_state.Context->HwDeviceExtension->LoadedProfileTable)
        LookupLoadedProfileTable(g_state.Context->HwDeviceExtension, lookup);
    // 7. Recorded for the adapter (and its partner) unless the name only marks the process.
    if (id == 0)
        return;
    if (!out)
        SetProfileId(g_state.Context->HwDeviceExtension, id);
    g_state.ProfiledProcess = processId;
}

void ProcessExitNotify(HANDLE parentId, HANDLE processId, BOOLEAN create) {
    (void)parentId;
    if (create)
        return;
    StateGuard guard;
    if (!g_state.Context || !g_state.ProfiledProcess || processId != g_state.ProfiledProcess)
        return;
    // A kept process stays recorded once; otherwise it is forgotten.
    if (g_state.Keep)
        g_state.Keep = 0;
    else
        g_state.ProfiledProcess = nullptr;
    g_state.Context->HwDeviceExtension->ApplicationProfileId = 0;
}

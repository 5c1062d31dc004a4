// The primary display device's registry key and the registry reads and writes under it: found anew for a
// single read or write, or held open once for a run of them.
#include <cctype>
#include <cstring>
#include <string>

#include "UserModeDX/hal/request_service.h"
#include "platform/win32/win32.h"

namespace {

// Kept in lower case because FindDisplayDeviceKey lowers the device key before comparing. The
// prefix has to go, since RegOpenSettingsKey opens the path relative to HKEY_LOCAL_MACHINE.
constexpr char kMachinePrefix[] = "\\registry\\machine\\";
constexpr size_t kMachinePrefixLength = sizeof(kMachinePrefix) - 1; // 18
constexpr char kOptions[] = "\\OPTIONS";
// Bounds the enumeration even if the system never reports an end of the list.
constexpr uint32_t kMaxDisplayDevices = 256;

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop ends when either string does, so this holds only if both ended together: "B" and
    // "b" match, "B" and "BC" do not.
    return *a == *b;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // The terminator also lands here, which stops the digit loop in FindDisplayDeviceKey at the
    // end of the string.
    return -1;
}

// The key path of the display device, with "\OPTIONS" on the 9x class; false when there is no primary device.
bool SettingsKeyPath(std::span<char, REGISTRY_PATH_BYTES> path) {
    uint32_t deviceId = 0;
    if (!FindDisplayDeviceKey(path, &deviceId))
        return false;
    if (GetOsClass() < OS_CLASS_NT4) {
        size_t n = strnlen(path.data(), path.size());
        // sizeof counts the terminator, so the test and the copy cover 9 bytes: eight characters
        // and the closing zero.
        if (n + sizeof(kOptions) <= path.size())
            std::memcpy(path.data() + n, kOptions, sizeof(kOptions));
    }
    return true;
}

} // namespace

uint32_t GetOsClass() {
    OSVERSIONINFOA info{};
    // GetVersionExA fails unless the structure size is set beforehand.
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return 0;
    info.szCSDVersion[sizeof(info.szCSDVersion) - 1] = 0;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (info.dwMajorVersion == 4 && info.dwMinorVersion == 0) {
            // Leading blanks are skipped before the letter is compared: " B" becomes "B" and gives
            // OS_CLASS_9X_OSR2, while an empty or all-blank string gives OS_CLASS_9X_EARLY.
            const char* sp = info.szCSDVersion;
            while (*sp == ' ')
                ++sp;
            if (*sp == 0 || EqualNoCase(sp, "A"))
                return OS_CLASS_9X_EARLY;
            if (EqualNoCase(sp, "B") || EqualNoCase(sp, "C"))
                return OS_CLASS_9X_OSR2;
            return 0;
        }
        if (info.dwMajorVersion == 4 && info.dwMinorVersion >= 10)
            return OS_CLASS_9X_LATE;
        return 0;
    }
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        switch (info.dwMajorVersion) {
            case 4:
                return OS_CLASS_NT4;
            case 5:
                return OS_CLASS_NT5;
            case 6:
                return OS_CLASS_NT6;
            default:
                return 0;
        }
    }
    return 0;
}

// Returns 1 with the key path of the first primary device, or 0 when the enumeration ends without
// one. *deviceId is written only when hex digits follow "&DEV_", so callers must initialise it.
uint32_t FindDisplayDeviceKey(std::span<char, REGISTRY_PATH_BYTES> path, uint32_t* deviceId) {
    for (uint32_t index = 0; index < kMaxDisplayDevices; ++index) {
        DISPLAY_DEVICEA device;
        std::memset(&device, 0, sizeof device);
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, index, &device, 0))
            return 0;
        if (!(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE))
            continue;
        device.DeviceKey[sizeof(device.DeviceKey) - 1] = 0;
        device.DeviceID[sizeof(device.DeviceID) - 1] = 0;
        // Lets the prefix match in any case; registry key names ignore case, so the lowered path
        // still opens the same key.
        for (char& c : device.DeviceKey)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char* key = device.DeviceKey;
        if (std::strncmp(key, kMachinePrefix, kMachinePrefixLength) == 0)
            key += kMachinePrefixLength;
        // Room is left for "\OPTIONS" and the terminator.
        size_t room = path.size() - sizeof(kOptions);
        size_t n = strnlen(key, room);
        std::memcpy(path.data(), key, n);
        path[n] = 0;
        if (const char* dev = std::strstr(device.DeviceID, "&DEV_")) {
            uint32_t id = 0;
            int digits = 0;
            // Takes at most four hex digits, each shifting the earlier ones up by four bits:
            // "&DEV_0150" runs through 0, 1, 0x15 and ends at 0x150.
            for (const char* p = dev + 5; digits < 4 && HexDigit(*p) >= 0; ++p, ++digits)
                id = id << 4 | static_cast<uint32_t>(HexDigit(*p));
            if (digits && deviceId)
                *deviceId = id;
        }
        return 1;
    }
    return 0;
}

// The caller owns the returned key and must hand it to RegCloseSettingsKey. Null means that there
// is no primary device or that its key did not open.
void* RegOpenSettingsKey() {
    char path[REGISTRY_PATH_BYTES];
    if (!SettingsKeyPath(path))
        return nullptr;
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

void RegCloseSettingsKey(void* key) {
    if (key)
        RegCloseKey(static_cast<HKEY>(key));
}

uint32_t RegReadDwordFromKey(void* key, const char16_t* name, uint32_t* found) {
    uint32_t value = 0;
    // Carries the buffer's capacity into the query and the value's actual length out of it.
    DWORD size = sizeof value;
    if (found)
        *found = 0;
    if (!key)
        return 0;
    // The type is fetched but not tested, so a four-byte REG_BINARY value, as RegWriteValueToKey
    // stores it, is read back as a number.
    DWORD type = 0;
    LSTATUS status =
        RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // A setting is a DWORD only when the value is exactly 4 bytes long: a shorter one counts as missing, like
    // a longer one (which the query refuses), so the default stands.
    if (status != ERROR_SUCCESS || size != sizeof value)
        return 0;
    if (found)
        *found = 1;
    return value;
}

void RegWriteValueToKey(void* key, const char16_t* name, const void* data, uint32_t size) {
    if (!key || !name || !data)
        return;
    RegSetValueExW(static_cast<HKEY>(key), name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
}

uint32_t RegReadDword(const char16_t* name, uint32_t* found) {
    // Cleared here as well, because a failed open returns before RegReadDwordFromKey could do it.
    if (found)
        *found = 0;
    void* key = RegOpenSettingsKey();
    if (!key)
        return 0;
    uint32_t value = RegReadDwordFromKey(key, name, found);
    RegCloseSettingsKey(key);
    return value;
}

// Opens and closes the key around one write and reports no failure; for several writes, hold the
// key open and call RegWriteValueToKey.
void RegWriteValue(const char16_t* name, const void* data, uint32_t size) {
    if (!name || !data)
        return;
    void* key = RegOpenSettingsKey();
    if (!key)
        return;
    RegWriteValueToKey(key, name, data, size);
    RegCloseSettingsKey(key);
}

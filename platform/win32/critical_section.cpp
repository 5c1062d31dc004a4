// Critical sections of the Win32 stand-in, over a recursive mutex.
#include <mutex>

#include "platform/win32/win32.h"

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    if (!section)
        return;
    section->Lock = new std::recursive_mutex;
    section->RecursionCount = 0;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    if (!section)
        return;
    delete static_cast<std::recursive_mutex*>(section->Lock);
    // Lock ends up null, and deleting a null pointer does nothing, so a second call has no effect.
    section->Lock = nullptr;
    section->RecursionCount = 0;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    static_cast<std::recursive_mutex*>(section->Lock)->lock();
    ++section->RecursionCount;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    // Counted down before unlock: once the mutex is free, another thread may enter and change the
    // count.
    --section->RecursionCount;
    static_cast<std::recursive_mutex*>(section->Lock)->unlock();
}

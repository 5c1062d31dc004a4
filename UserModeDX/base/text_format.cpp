// Text writers, the minimal formatter and the debug print.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "UserModeDX/base/helpers_services.h"
#include "platform/win32/win32.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Saturating truncation toward zero; NaN gives 0.
int32_t TruncateToInt(double v) {
    // NaN is the one value unequal to itself. It would pass both range tests below and reach the
    // cast, which is undefined for it.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

// Writes eight digits with leading zeros, so 0x1A2B gives "00001A2B". Like the other digit writers
// here, it adds no terminating zero and returns the position after the last character.
char* FormatHex8(uint32_t value, char* buffer) {
    for (int shift = 28; shift >= 0; shift -= 4)
        *buffer++ = kHexDigits[(value >> shift) & 0xF];
    return buffer;
}

char* WriteHex8Digits(uint32_t value, char* buffer) {
    for (int shift = 28; shift >= 0; shift -= 4) {
        // '7' is 55, so digit 10 becomes 65, the letter 'A'.
        uint32_t digit = (value >> shift) & 0xF;
        *buffer++ = static_cast<char>(digit < 10 ? digit + '0' : digit + '7');
    }
    return buffer;
}

char* WriteHex2Digits(uint32_t value, char* buffer) {
    // Just the low byte is written: 0x1234 gives "34".
    for (int shift = 4; shift >= 0; shift -= 4) {
        uint32_t digit = (value >> shift) & 0xF;
        *buffer++ = static_cast<char>(digit < 10 ? digit + '0' : digit + '7');
    }
    return buffer;
}

// The magnitude is taken as unsigned, so the most negative value writes "-2147483648".
char* FormatInt(int32_t value, char* buffer) {
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *buffer++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[10];
    int n = 0;
    // The body runs at least once so that 0 writes "0". Digits come out lowest first, 120 as '0',
    // '2', '1', and the loop below reverses them.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (n)
        *buffer++ = digits[--n];
    return buffer;
}

char* FormatFloat(float value, char* buffer) {
    // Written as a negated range test so that NaN also lands here; what passes fits the int32_t
    // cast.
    if (!(value > -2.0e9f && value < 2.0e9f)) {
        std::memcpy(buffer, "LARGE", 5);
        return buffer + 5;
    }
    int32_t whole = static_cast<int32_t>(value);
    // -0.25 truncates to 0, which FormatInt writes without a sign, so the sign is added here; for
    // -1.5 FormatInt writes it.
    if (value < 0 && whole == 0)
        *buffer++ = '-';
    buffer = FormatInt(whole, buffer);
    *buffer++ = '.';
    double fraction = static_cast<double>(value) - whole;
    if (fraction < 0)
        fraction = -fraction;
    // Six decimals are kept by truncation, not rounding.
    uint32_t digits = static_cast<uint32_t>(fraction * 1000000.0);
    char six[6];
    // Filling from the right keeps leading zeros: 0.0625 gives 62500, stored as "062500" and
    // trimmed below to "0625". One digit always stays, so 2 prints as "2.0".
    for (int i = 5; i >= 0; --i) {
        six[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    int keep = 6;
    while (keep > 1 && six[keep - 1] == '0')
        --keep;
    std::memcpy(buffer, six, static_cast<size_t>(keep));
    return buffer + keep;
}

// Nothing bounds the output, so the caller's buffer must hold the whole text and its zero. Returns
// the position of that zero, so calls can be chained.
char* FormatMiniV(char* buffer, const char* format, va_list arguments) {
    va_list args;
    // Working on a copy leaves the caller's argument list where it was.
    va_copy(args, arguments);
    for (const char* p = format; p && *p; ++p) {
        if (*p != '%') {
            *buffer++ = *p;
            continue;
        }
        char c = *++p;
        if (!c)
            break; // a "%" at the very end writes nothing
        switch (c) {
            case 'd':
                buffer = FormatInt(va_arg(args, int32_t), buffer);
                break;
            case 'f':
                // A float passed through variable arguments arrives as a double.
                buffer = FormatFloat(static_cast<float>(va_arg(args, double)), buffer);
                break;
            case 's': {
                const char* text = va_arg(args, const char*);
                if (!text)
                    text = "(null)";
                size_t n = std::strlen(text);
                std::memcpy(buffer, text, n);
                buffer += n;
                break;
            }
            case 'x':
                buffer = FormatHex8(va_arg(args, uint32_t), buffer);
                break;
            // An unknown letter is written as itself, which also makes "%%" print one "%".
            default:
                *buffer++ = c;
                break;
        }
    }
    va_end(args);
    *buffer = 0;
    return buffer;
}

char* FormatMini(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* end = FormatMiniV(buffer, format, args);
    va_end(args);
    return end;
}

char* FormatMiniNV(char* buffer, uint32_t size, const char* format, va_list arguments) {
    // With no room even for the zero, nothing is written.
    if (buffer == nullptr || size == 0)
        return buffer;
    char* const last = buffer + (size - 1); // the place of the zero when the text fills the buffer
    char* out = buffer;
    auto put = [&](const char* text, size_t n) {
        // Text is cut to the room left before the zero: with size 4, "abcdef" leaves "abc".
        const size_t room = static_cast<size_t>(last - out);
        if (n > room)
            n = room;
        std::memcpy(out, text, n);
        out += n;
    };
    va_list args;
    va_copy(args, arguments);
    // Once the buffer is full the loop ends, so the default case can store its one character
    // without a check of its own.
    for (const char* p = format; p && *p && out < last; ++p) {
        if (*p != '%') {
            *out++ = *p;
            continue;
        }
        char c = *++p;
        if (!c)
            break;
        char number[32]; // the longest conversion: "-2147483648", "LARGE", a float of ten digits and six
        switch (c) {
            case 'd':
                // The writers add no zero, so the length is the distance from the start of number
                // to the returned end.
                put(number, static_cast<size_t>(FormatInt(va_arg(args, int32_t), number) - number));
                break;
            case 'f':
                put(number,
                    static_cast<size_t>(FormatFloat(static_cast<float>(va_arg(args, double)), number) - number));
                break;
            case 's': {
                const char* text = va_arg(args, const char*);
                if (!text)
                    text = "(null)";
                put(text, std::strlen(text));
                break;
            }
            case 'x':
                put(number, static_cast<size_t>(FormatHex8(va_arg(args, uint32_t), number) - number));
                break;
            default:
                *out++ = c;
                break;
        }
    }
    va_end(args);
    *out = 0;
    return out;
}

char* FormatMiniN(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* end = FormatMiniNV(buffer, size, format, args);
    va_end(args);
    return end;
}

// The buffer must hold 32 bytes, the limit given to snprintf. Five decimals are always shown, so
// 1.5 gives "1.50000".
char* FormatFloatFixed(char* buffer, float value) {
    buffer[0] = 0;
    double magnitude = value < 0 ? -static_cast<double>(value) : static_cast<double>(value);
    int32_t whole = TruncateToInt(magnitude);
    int32_t fraction = TruncateToInt((magnitude - whole) * 100000.0);
    // Infinity saturates whole to 2147483647 and fraction likewise, so it prints
    // "2147483647.00000".
    if (fraction < 0 || fraction > 99999)
        fraction = 0; // NaN and magnitudes beyond the integer range have no fraction to show
    std::snprintf(buffer, 32, "%s%d.%05d", value < 0 ? "-" : "", whole, fraction);
    return buffer;
}

char* CopyText(char* buffer, const char* text) {
    // The terminating zero is not copied, and the return value is the start of the buffer, not the
    // end.
    std::memcpy(buffer, text, std::strlen(text));
    return buffer;
}

void* CopyByteCount(void* buffer, const void* source, uint32_t count) {
    // memcpy requires valid pointers even for 0 bytes, so the test lets an empty copy pass null.
    if (count)
        std::memcpy(buffer, source, count);
    return buffer;
}

void DebugPrint(const char* prefix, const char* format, va_list arguments) {
    // The vector starts zeroed, so with neither prefix nor format it prints as an empty string.
    std::vector<char> text(DEBUG_PRINT_BUFFER_BYTES);
    size_t used = 0;
    if (prefix) {
        int n = std::snprintf(text.data(), text.size(), "%s", prefix);
        // snprintf returns the length it wanted, which may exceed the buffer; the clamp puts used
        // on the terminating zero, where the formatted text continues.
        used = n < 0 ? 0 : std::min(static_cast<size_t>(n), text.size() - 1);
    }
    if (format) {
        va_list args;
        va_copy(args, arguments);
        std::vsnprintf(text.data() + used, text.size() - used, format, args);
        va_end(args);
    }
    std::printf("%s\n", text.data());
    OutputDebugStringA(text.data());
}

void PrintDebugLine(const char* text) {
    std::printf("%s\n", text ? text : "");
}

/*
 * Formats raw numeric values and GUID bytes as text for display. The functions are independent and
 * keep no state: each works on its arguments and local buffers and returns a std::string.
 */
#include "names.h"

#include <cstdio>

namespace asfdemux {

// Needs 16 readable bytes. The first three groups are stored little-endian and so are printed
// reversed, 30 26 B2 75 as 75B22630; the last eight bytes keep their order. The buffer holds 32
// digits, 4 dashes and the terminator.
std::string guid_text(const uint8_t *g) {
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return text;
}

std::string fourcc_text(uint32_t id) {
    std::string text;
    for (int i = 0; i < 4; i++) {
        const char c = (char)((id >> (8 * i)) & 0xFF);
        // One unprintable byte turns the whole id into hex: 1 gives 0x00000001. Bytes from 0x80 up
        // fail one of the two tests whether char is signed or not.
        if (c < 0x20 || c > 0x7E) {
            char hex[11];
            std::snprintf(hex, sizeof hex, "0x%08X", id);
            return hex;
        }
        text += c;
    }
    return text;
}

std::string audio_codec_name(uint16_t tag) {
    switch (tag) {
        case 0x0001:
            return "PCM";
        case 0x0002:
            return "MS ADPCM";
        case 0x0003:
            return "IEEE float";
        case 0x0006:
            return "A-law";
        case 0x0007:
            return "mu-law";
        case 0x000A:
            return "WMA Voice";
        case 0x0011:
            return "IMA ADPCM";
        case 0x0050:
            return "MPEG audio";
        case 0x0055:
            return "MP3";
        case 0x0160:
            return "WMA v1";
        case 0x0161:
            return "WMA v2";
        case 0x0162:
            return "WMA Pro";
        case 0x0163:
            return "WMA Lossless";
        case 0x1610:
            return "AAC";
        case 0x2000:
            return "AC-3";
        default:
            // An unknown tag gives an empty string, which the caller has to handle.
            return "";
    }
}

// Takes 100 ns units since 1601-01-01; 0 gives 1601-01-01T00:00:00Z.
std::string filetime_text(uint64_t value) {
    constexpr int64_t kDaysFrom1601To1970 = 134774;
    const uint64_t seconds_total = value / 10000000;
    const uint64_t fraction = value % 10000000;
    const int64_t days = (int64_t)(seconds_total / 86400) - kDaysFrom1601To1970;
    const uint64_t second_of_day = seconds_total % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const int64_t z = days + 719468;
    // An era is 400 years, or 146097 days. Years are counted from March 1 here, which puts the
    // leap day last.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t day_of_era = z - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March as 0, and five of them span 153 days. Day 306 gives mp 10, so
    // January 1.
    const int64_t mp = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added 1.
    const int64_t year = year_of_era + era * 400 + (month <= 2);
    char text[64];
    int n = std::snprintf(
        text, sizeof text, "%04lld-%02lld-%02lldT%02llu:%02llu:%02llu", (long long)year,
        (long long)month, (long long)day, (unsigned long long)(second_of_day / 3600),
        (unsigned long long)(second_of_day / 60 % 60), (unsigned long long)(second_of_day % 60));
    // Padded to seven digits, so a remainder of 5 prints as .0000005; whole seconds get no
    // fraction.
    if (fraction != 0)
        n += std::snprintf(text + n, sizeof text - (std::size_t)n, ".%07llu",
                           (unsigned long long)fraction);
    std::snprintf(text + n, sizeof text - (std::size_t)n, "Z");
    return text;
}

// units_per_second must not be 0. Milliseconds are cut, not rounded: 12345678 at 10000000 per
// second gives 1.234. Only the remainder is multiplied by 1000, which keeps large counts from
// overflowing.
std::string seconds_text(uint64_t count, uint64_t units_per_second) {
    const uint64_t whole = count / units_per_second;
    const uint64_t millis = (count % units_per_second) * 1000 / units_per_second;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", (unsigned long long)whole,
                  (unsigned long long)millis);
    return text;
}

}  // namespace asfdemux

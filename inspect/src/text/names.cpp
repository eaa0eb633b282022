/*
 * Turns identifiers and numbers from an ASF file into text, and recognises other file formats by
 * their first bytes. GUIDs and video codec ids are looked up by their text: guid_text or
 * fourcc_text renders the binary value, and the result is compared with the strings of a constant
 * table. Those rendered forms must therefore match the tables' spelling exactly. A name that is
 * not found comes back as an empty string, except from object_name. No function keeps state
 * between calls, so they can be called in any order.
 */
#include "asf_inspect/names.h"

#include <cstdio>
#include <cstring>

namespace asf_inspect {

// Reads exactly 16 bytes, which the caller must have. Bytes 30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00
// 62 CE 6C give 75B22630-668E-11CF-A6D9-00AA0062CE6C.
std::string guid_text(const uint8_t *g) {
    // The first three fields little-endian. By hand: snprintf was a third
    // of a header-only pass.
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // Upper case is required: lookup compares this text with the upper-case GUIDs of the tables,
    // and lower-case digits would miss them.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // 32 digits and 4 hyphens.
    text.reserve(36);
    for (int i = 0; i < 16; i++) {
        // i counts output bytes, so the hyphens fall after 4, 6, 8 and 10 bytes whatever order
        // they are read in.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[g[order[i]] >> 4];
        text += digits[g[order[i]] & 15];
    }
    return text;
}

// The lowest byte is the first character: 0x31564D57 gives "WMV1".
std::string fourcc_text(uint32_t id) {
    std::string text;
    for (int i = 0; i < 4; i++) {
        const char c = (char)((id >> (8 * i)) & 0xFF);
        // One unprintable byte drops the characters gathered so far and turns the whole id into
        // hexadecimal, so 0 gives "0x00000000". Bytes from 0x80 up are caught whether char is
        // signed (they are negative) or unsigned.
        if (c < 0x20 || c > 0x7E) {
            // "0x", eight digits and the NUL make 11.
            char hex[11];
            std::snprintf(hex, sizeof hex, "0x%08X", id);
            return hex;
        }
        text += c;
    }
    return text;
}

// A tag not listed gives an empty string, so the caller decides how to show an unknown codec.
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
        case 0x0075:
            return "Voxware MetaSound";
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
            return "";
    }
}

// The value counts 100 ns units from 1601-01-01. 116444736000000000 is 11644473600 seconds or
// 134774 days, which leaves day 0 and gives "1970-01-01T00:00:00Z".
std::string filetime_text(uint64_t value) {
    // 369 years of 365 days and 89 leap days.
    constexpr int64_t kDaysFrom1601To1970 = 134774;
    const uint64_t seconds_total = value / 10000000;
    const uint64_t fraction = value % 10000000;
    // Signed, as dates before 1970 give negative days: a value of 0 gives -134774.
    const int64_t days = (int64_t)(seconds_total / 86400) - kDaysFrom1601To1970;
    const uint64_t second_of_day = seconds_total % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const int64_t z = days + 719468;
    // Adding 719468 moved day 0 to 0000-03-01, so a leap day is the last day of its year. An era
    // is 400 years, or 146097 days. Division truncates towards zero, so a negative z is lowered
    // first to round down. 1970-01-01 has z 719468, era 4 and day_of_era 135080.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t day_of_era = z - era * 146097;
    // Takes out the leap days before dividing by 365: one for each 1460 days, less one for each
    // century. The last term keeps the era's final day, 146096, in year 399 instead of 400. Day
    // 135080 gives 134991 / 365 = 369.
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    // Counted from 1 March, starting at 0: 135080 - 134774 = 306 for 1 January.
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months from March (0) to February (11). Five months in a row from March hold 153 days, which
    // this line and the next use in place of a table of month lengths. Day 306 gives mp 10 and day
    // 1, so January.
    const int64_t mp = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February end a year that began in March, so they belong to the next calendar
    // year: 369 + 1600 + 1 = 1970.
    const int64_t year = year_of_era + era * 400 + (month <= 2);
    // Large enough for any value: %04lld is only a minimum width, and the largest input reaches a
    // five-digit year.
    char text[64];
    int n = std::snprintf(
        text, sizeof text, "%04lld-%02lld-%02lldT%02llu:%02llu:%02llu", (long long)year,
        (long long)month, (long long)day, (unsigned long long)(second_of_day / 3600),
        (unsigned long long)(second_of_day / 60 % 60), (unsigned long long)(second_of_day % 60));
    // Seven digits, one for each power of ten down to 100 ns, so a fraction of 5 prints as
    // ".0000005". Whole seconds get no fraction. n is where the text so far ends, and the final
    // "Z" is written from there.
    if (fraction != 0)
        n += std::snprintf(text + n, sizeof text - (std::size_t)n, ".%07llu",
                           (unsigned long long)fraction);
    std::snprintf(text + n, sizeof text - (std::size_t)n, "Z");
    return text;
}

// units_per_second must not be 0, as it is a divisor. The result is cut to milliseconds, not
// rounded: 12345 units at 10000 per second give "1.234".
std::string seconds_text(uint64_t count, uint64_t units_per_second) {
    const uint64_t whole = count / units_per_second;
    // The remainder is taken before multiplying, so the product stays below 1000 *
    // units_per_second however large the count is.
    const uint64_t millis = (count % units_per_second) * 1000 / units_per_second;
    // Up to 20 digits, the point, three decimals and the NUL fit.
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", (unsigned long long)whole,
                  (unsigned long long)millis);
    return text;
}

// The tests run from fixed signatures to looser patterns, and the first that fits decides. Empty
// or unrecognised input gives an empty string.
std::string input_format(const uint8_t *bytes, std::size_t length) {
    // The length is checked before memcmp reads, so an input too short for a signature just fails
    // to match.
    const auto starts = [&](std::size_t at, const char *magic, std::size_t n) {
        return length >= at + n && std::memcmp(bytes + at, magic, n) == 0;
    };
    // Lengths are stored because a signature may hold NUL bytes: the MPEG program stream one
    // begins with two, where strlen would give 0. The ELF literal is split so that its E is not
    // read as another digit of the hexadecimal escape.
    static const struct {
        std::size_t at;
        const char *magic;
        std::size_t length;
        const char *format;
    } kMagic[] = {
        {0, "ID3", 3, "MP3 (ID3v2 tag)"},
        {0, "\x1A\x45\xDF\xA3", 4, "Matroska/WebM"},
        {4, "ftyp", 4, "MP4/QuickTime"},
        {4, "moov", 4, "MP4/QuickTime"},
        {4, "mdat", 4, "MP4/QuickTime"},
        {0, "OggS", 4, "Ogg"},
        {0, "fLaC", 4, "FLAC"},
        {0, "\xFF\xD8\xFF", 3, "JPEG"},
        {0, "\x89PNG\r\n\x1A\n", 8, "PNG"},
        {0, "GIF8", 4, "GIF"},
        {0, "FLV\x01", 4, "FLV"},
        {0, ".RMF", 4, "RealMedia"},
        {0, "\x00\x00\x01\xBA", 4, "MPEG program stream"},
        {0, "MThd", 4, "MIDI"},
        {0, "%PDF", 4, "PDF"},
        {0, "PK\x03\x04", 4, "ZIP"},
        {0, "\x1F\x8B", 2, "gzip"},
        {0, "\x7F" "ELF", 4, "ELF executable"},
    };
    for (const auto &m : kMagic)
        if (starts(m.at, m.magic, m.length)) return m.format;
    // The form type follows the four-byte size, at offset 8. Another form, or fewer than 12 bytes,
    // is reported as plain "RIFF".
    if (starts(0, "RIFF", 4)) {
        if (starts(8, "WAVE", 4)) return "RIFF/WAV";
        if (starts(8, "AVI ", 4)) return "RIFF/AVI";
        return "RIFF";
    }
    // An MPEG audio frame header: 11 sync bits, a version and a layer.
    if (length >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 &&
        ((bytes[1] >> 3) & 3) != 1 && ((bytes[1] >> 1) & 3) != 0)
        return "MPEG audio (MP3)";
    // Last because it is the weakest test: a single "<", with or without a UTF-8 byte order mark
    // before it.
    if (starts(0, "<", 1) || starts(0, "\xEF\xBB\xBF<", 4)) return "HTML/XML text";
    return "";
}

// The match is case-sensitive, so "wmv3" finds no name.
std::string video_codec_name(uint32_t id) {
    static const struct {
        const char *fourcc, *name;
    } kNames[] = {
        {"WMV1", "Windows Media Video 7"},   {"WMV2", "Windows Media Video 8"},
        {"WMV3", "Windows Media Video 9"},   {"WMVA", "Windows Media Video 9 Advanced Profile"},
        {"WVC1", "VC-1"},                    {"WMVP", "Windows Media Video 9 Image"},
        {"WVP2", "Windows Media Video 9 Image v2"}, {"MSS1", "Windows Media Screen 7"},
        {"MSS2", "Windows Media Screen 9"},  {"MTS2", "MS Expression Encoder Screen"},  {"MP43", "MS MPEG-4 v3"},
        {"MP42", "MS MPEG-4 v2"},            {"MPG4", "MS MPEG-4 v1"},
        {"MP4S", "MPEG-4 Part 2"},           {"M4S2", "MPEG-4 Part 2"},
        {"G2M2", "GoToMeeting 2"},           {"G2M3", "GoToMeeting 3"},
        {"G2M4", "GoToMeeting 4"},           {"H264", "H.264"},
        {"MJPG", "Motion JPEG"},             {"DIVX", "MPEG-4 Part 2"},
        {"XVID", "MPEG-4 Part 2"},           {"DX50", "MPEG-4 Part 2"},
    };
    // An id with unprintable bytes becomes "0x..." here, which equals no four-character entry.
    const std::string text = fourcc_text(id);
    for (const auto &entry : kNames)
        if (text == entry.fourcc) return entry.name;
    return "";
}

namespace {

// guid must be spelled as guid_text writes it, upper case with hyphens, or the row can never
// match.
struct GuidName {
    const char *guid;  // canonical text
    const char *name;
};

// The library's own names first (its header tables), then the objects it
// does not know by name.
const GuidName kObjectNames[] = {
    {"75B22630-668E-11CF-A6D9-00AA0062CE6C", "ASF_Header_Object"},
    {"75B22636-668E-11CF-A6D9-00AA0062CE6C", "ASF_Data_Object"},
    {"33000890-E5B1-11CF-89F4-00A0C90349CB", "ASF_Simple_Index_Object"},
    {"8CABDCA1-A947-11CF-8EE4-00C00C205365", "ASF_File_Properties_Object"},
    {"B7DC0791-A9B7-11CF-8EE6-00C00C205365", "ASF_Stream_Properties_Object"},
    {"7BF875CE-468D-11D1-8D82-006097C9A2B2", "ASF_Stream_Bitrate_Properties_Object"},
    {"75B22633-668E-11CF-A6D9-00AA0062CE6C", "ASF_Content_Description_Object"},
    {"298AE614-2622-4C17-B935-DAE07EE9289C", "ASF_Encoded_Content_Encryption_Object"},
    {"1EFB1A30-0B62-11D0-A39B-00A0C90348F6", "ASF_Script_Command_Object"},
    {"F487CD01-A951-11CF-8EE6-00C00C205365", "ASF_Marker_Object"},
    {"5FBF03B5-A92E-11CF-8EE3-00C00C205365", "ASF_Header_Extension_Object"},
    {"D6E229DC-35DA-11D1-9034-00A0C90349BE", "ASF_Bitrate_Mutual_Exclusion_Object"},
    {"86D15240-311D-11D0-A3A4-00A0C90348F6", "ASF_Codec_List_Object"},
    {"D2D0A440-E307-11D2-97F0-00A0C95EA850", "ASF_Extended_Content_Description_Object"},
    {"75B22635-668E-11CF-A6D9-00AA0062CE6C", "ASF_Error_Correction_Object"},
    {"1806D474-CADF-4509-A4BA-9AABCB96AAE8", "ASF_Padding_Object"},
    {"14E6A5CB-C672-4332-8399-A96952065B5A", "ASF_Extended_Stream_Properties_Object"},
    {"A08649CF-4775-4670-8A16-6E35357566CD", "ASF_Advanced_Mutual_Exclusion_Object"},
    {"D1465A40-5A79-4338-B71B-E36B8FD6C249", "ASF_Group_Mutual_Exclusion_Object"},
    {"D4FED15B-88D3-454F-81F0-ED5C45999E24", "ASF_Stream_Prioritization_Object"},
    {"A69609E6-517B-11D2-B6AF-00C04FD908E9", "ASF_Bandwidth_Sharing_Object"},
    {"7C4346A9-EFE0-4BFC-B229-393EDE415C85", "ASF_Language_List_Object"},
    {"C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA", "ASF_Metadata_Object"},
    {"44231C94-9498-49D1-A141-1D134E457054", "ASF_Metadata_Library_Object"},
    {"D6E229DF-35DA-11D1-9034-00A0C90349BE", "ASF_Index_Parameters_Object"},
    {"6B203BAD-3F11-4E84-ACA8-D7613DE2CFA7", "ASF_Media_Object_Index_Parameters_Obj"},
    {"F55E496D-9797-4B5D-8C8B-604DFE9BFB24", "ASF_Timecode_Index_Parameters_Object"},
    {"26F18B5D-4584-47EC-9F5F-0E651F0452C9", "ASF_Compatibility_Object"},
    {"2211B3FB-BD23-11D2-B4B7-00A0C955FC6E", "ASF_Content_Encryption_Object"},
    {"2211B3FC-BD23-11D2-B4B7-00A0C955FC6E", "ASF_Digital_Signature_Object"},
    {"2211B3FA-BD23-11D2-B4B7-00A0C955FC6E", "ASF_Content_Branding_Object"},
    {"D6E229D3-35DA-11D1-9034-00A0C90349BE", "ASF_Index_Object"},
    {"FEB103F8-12AD-4C64-840F-2A1D2F7AD48C", "ASF_Media_Object_Index_Object"},
    {"3CB73FD0-0C4A-4803-953D-EDF7B6228F0C", "ASF_Timecode_Index_Object"},
    {"BE7ACFCB-97A9-42E8-9C71-999491E3AFAC", "XMP_Object"},
};

// Kept apart from the object names, so an object's GUID looked up here is a miss.
const GuidName kValueNames[] = {
    {"F8699E40-5B4D-11CF-A8FD-00805F5C442B", "audio"},
    {"BC19EFC0-5B4D-11CF-A8FD-00805F5C442B", "video"},
    {"59DACFC0-59E6-11D0-A3AC-00A0C90348F6", "command"},
    {"B61BE100-5B4E-11CF-A8FD-00805F5C442B", "jfif"},
    {"35907DE0-E415-11CF-A917-00805F5C442B", "degradable_jpeg"},
    {"91BD222C-F21C-497A-8B6D-5AA86BFC0185", "file_transfer"},
    {"3AFB65E2-47EF-40F2-AC2C-70A90D71D343", "binary"},
    {"20FB5700-5B55-11CF-A8FD-00805F5C442B", "none"},
    {"BFC3CD50-618F-11CF-8BB2-00AA00B4E220", "audio_spread"},
    {"D6E22A00-35DA-11D1-9034-00A0C90349BE", "language"},
    {"D6E22A01-35DA-11D1-9034-00A0C90349BE", "bitrate"},
    {"D6E22A02-35DA-11D1-9034-00A0C90349BE", "unknown"},
    {"AF6060AA-5197-11D2-B6AF-00C04FD908E9", "exclusive"},
    {"AF6060AB-5197-11D2-B6AF-00C04FD908E9", "partial"},
    {"399595EC-8667-4E2D-8FDB-98814CE76C1E", "Timecode"},
    {"E165EC0E-19ED-45D7-B4A7-25CBD1E28E9B", "File Name"},
    {"D590DC20-07BC-436C-9CF7-F3BBFBF1A4DC", "Content Type"},
    {"1B1EE554-F9EA-4BC8-821A-376B74E4C4B8", "Pixel Aspect Ratio"},
    {"C6BD9450-867F-4907-83A3-C77921B733AD", "Sample Duration"},
    {"6698B84E-0AFA-4330-AEB2-1C0A98D7A44D", "Encryption Sample ID"},
    {"00E1AF06-7BEC-11D1-A582-00C04FC29CFB", "Degradable JPEG"},
};

// N comes from the array's type, so a new row needs no count updated elsewhere.
template <std::size_t N>
std::string lookup(const GuidName (&table)[N], const uint8_t *guid, const char *otherwise) {
    // Rendered once before the scan; each row then costs one string comparison.
    const std::string text = guid_text(guid);
    for (const GuidName &entry : table)
        if (text == entry.guid) return entry.name;
    return otherwise;
}

}  // namespace

// A miss gives "Unknown", while guid_value_name gives an empty string that its caller can test
// for.
std::string object_name(const uint8_t *guid) { return lookup(kObjectNames, guid, "Unknown"); }

std::string guid_value_name(const uint8_t *guid) { return lookup(kValueNames, guid, ""); }

}  // namespace asf_inspect

// Text forms of raw field values: GUIDs, FourCCs, codec tags, dates, times.
#ifndef ASFDEMUX_NAMES_H
#define ASFDEMUX_NAMES_H

#include <cstdint>
#include <string>

namespace asfdemux {

// Canonical "75B22630-668E-11CF-A6D9-00AA0062CE6C" from the 16 stored bytes.
std::string guid_text(const uint8_t *guid);
// "WMV2" from a little-endian Compression_ID; "0x%08X" when not printable.
std::string fourcc_text(uint32_t compression_id);
// "WMA v2" for 0x0161 and the like; "" when the tag is not a common one.
std::string audio_codec_name(uint16_t format_tag);
// ISO-8601 UTC from a count of 100-ns units since 1601-01-01.
std::string filetime_text(uint64_t hundred_ns_since_1601);
// "4.094" from a count of units per second, with three decimals.
std::string seconds_text(uint64_t count, uint64_t units_per_second);

}  // namespace asfdemux

#endif

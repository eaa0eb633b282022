// Text forms of raw field values (GUIDs, FourCCs, codec tags, dates, times)
// and the names of the standard ASF objects and GUID-valued fields.
#ifndef ASF_INSPECT_NAMES_H
#define ASF_INSPECT_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace asf_inspect {

// Canonical "75B22630-668E-11CF-A6D9-00AA0062CE6C" from the 16 stored bytes.
std::string guid_text(const uint8_t *guid);
// "WMV2" from a little-endian Compression_ID; "0x%08X" when not printable.
std::string fourcc_text(uint32_t compression_id);
// "WMA v2" for 0x0161 and the like; "" when the tag is not a common one.
std::string audio_codec_name(uint16_t format_tag);
// "Windows Media Video 8" for WMV2 and the like; "" when not a common one.
std::string video_codec_name(uint32_t compression_id);
// ISO-8601 UTC from a count of 100-ns units since 1601-01-01.
std::string filetime_text(uint64_t hundred_ns_since_1601);
// "4.094" from a count of units per second, with three decimals.
std::string seconds_text(uint64_t count, uint64_t units_per_second);

// The object a GUID names ("ASF_Marker_Object"), or "Unknown". The names the
// library gives are kept as they are.
std::string object_name(const uint8_t *guid);
// Names of the values of GUID-valued fields: stream types ("audio"),
// error correction ("audio_spread"), exclusion and sharing types, payload
// extension systems. "" when not a standard one.
std::string guid_value_name(const uint8_t *guid);

// What a foreign input looks like by its first bytes: "MP3 (ID3v2 tag)",
// "RIFF/WAV", "Matroska/WebM", "MP4/QuickTime", "Ogg", "FLAC", "JPEG",
// "PNG"...; "" when the bytes say nothing known.
std::string input_format(const uint8_t *bytes, std::size_t length);

}  // namespace asf_inspect

#endif

// The decoders of each object family, called by decode_object() through its
// table of GUIDs. Each reads its body with one ByteReader and fills the model.
#ifndef ASF_INSPECT_DECODERS_H
#define ASF_INSPECT_DECODERS_H

#include "byte_reader.h"

namespace asf_inspect {

// streams.cpp
void decode_file_properties(ByteReader &reader);
void decode_stream_properties(ByteReader &reader);
void decode_extended_stream_properties(ByteReader &reader);
void decode_stream_bitrate_properties(ByteReader &reader);
void decode_language_list(ByteReader &reader);

// tags.cpp
void decode_content_description(ByteReader &reader);
void decode_extended_content_description(ByteReader &reader);
void decode_metadata(ByteReader &reader);
void decode_metadata_library(ByteReader &reader);
void decode_codec_list(ByteReader &reader);
void decode_marker(ByteReader &reader);
void decode_script_command(ByteReader &reader);

// embedded.cpp: an ID3v2 tag in an attribute value, the XMP object.
void decode_id3v2(ByteReader &parent, const uint8_t *data, uint64_t length);
void decode_xmp(ByteReader &reader);

// structure.cpp
void decode_bitrate_mutual_exclusion(ByteReader &reader);
void decode_advanced_mutual_exclusion(ByteReader &reader);
void decode_group_mutual_exclusion(ByteReader &reader);
void decode_stream_prioritization(ByteReader &reader);
void decode_bandwidth_sharing(ByteReader &reader);
void decode_index_parameters(ByteReader &reader);
void decode_compatibility(ByteReader &reader);
void decode_padding(ByteReader &reader);
void decode_error_correction(ByteReader &reader);

// protection.cpp
void decode_content_encryption(ByteReader &reader);
void decode_extended_content_encryption(ByteReader &reader);
void decode_digital_signature(ByteReader &reader);
void decode_content_branding(ByteReader &reader);

// index.cpp
void decode_simple_index(ByteReader &reader);
void decode_index(ByteReader &reader);
void decode_media_object_index(ByteReader &reader);
void decode_timecode_index(ByteReader &reader);

// Gives every stream and stream name its language from the Language List,
// whichever of the two objects came first.
void resolve_languages(Model &model);

}  // namespace asf_inspect

#endif

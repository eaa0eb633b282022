// The model as one JSON document: what `asfdemux info --json`, the browser
// inspector's download and Python's to_json() give. Its layout is that of the
// field tables in model.h, described by docs/info.schema.json (written from
// the same tables), and carries that schema's version.
#ifndef ASF_INSPECT_JSON_H
#define ASF_INSPECT_JSON_H

#include <ostream>
#include <string>

#include "asf_inspect/model.h"

namespace asf_inspect {

constexpr const char *kJsonSchemaVersion = "2.2";

// indent < 0: one line; otherwise pretty-printed with that many spaces.
std::string to_json(const Model &model, int indent = 2);
// The same document written to `out` as it is made, value by value from the
// model: no document is held and no blob is copied, so a model that fills
// the memory budget is rendered in little more memory.
void write_json(const Model &model, std::ostream &out, int indent = 2);

// The names the document gives: "ok", "truncated", ...; "audio", "video", ...
const char *outcome_kind(Outcome::Kind kind);
const char *stream_type(Stream::Type type);

}  // namespace asf_inspect

#endif

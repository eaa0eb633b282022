// Stands in for the object decoders (decode_*.cpp) until they are in the
// tree: every object is listed, none decoded. Built only when no decoder
// source exists (see CMakeLists.txt).
#include "decode.h"

namespace asf_inspect {

bool decode_object(const ObjectBody &object, DecodeContext &context) {
    (void)object;
    (void)context;
    return false;
}

}  // namespace asf_inspect

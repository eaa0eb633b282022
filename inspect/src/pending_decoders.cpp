// Stands in for the object decoders until their dispatcher (decode.cpp) is
// in the tree: every object is listed, none decoded (see CMakeLists.txt).
#include "decode.h"

namespace asf_inspect {

bool decode_object(const ObjectBody &object, DecodeContext &context) {
    (void)object;
    (void)context;
    return false;
}

}  // namespace asf_inspect

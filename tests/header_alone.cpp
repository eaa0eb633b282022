// The public header compiles on its own as C++17.
#include "asf_demux.h"

// The version string is a literal, usable at compile time.
constexpr char header_version[] = ASF_DEMUX_VERSION_STRING;

int header_alone_cxx() {
    const char *(*version)() = asf_demux_version;
    return static_cast<int>(sizeof(asf_demux_callbacks) + sizeof header_version) +
           (version != nullptr);
}

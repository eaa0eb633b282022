// The public header compiles on its own as C++.
#include "asf_demux.h"

int header_alone_cxx() { return static_cast<int>(sizeof(asf_demux_callbacks)); }

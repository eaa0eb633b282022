/* The public header compiles on its own as C99. */
#include "asf_demux.h"

#if ASF_DEMUX_VERSION_NUMBER < 100
#error "the version macros must be usable by the preprocessor"
#endif

int header_alone_c(void);
int header_alone_c(void) {
    const char *(*version)(void) = asf_demux_version;
    return (int)sizeof(asf_demux_callbacks) + (version != 0);
}

/* The public header compiles on its own as C99. */
#include "asf_demux.h"

int header_alone_c(void);
int header_alone_c(void) { return (int)sizeof(asf_demux_callbacks); }

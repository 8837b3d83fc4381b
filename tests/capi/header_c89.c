/* The C interface's header holds to C89 (this file is compiled with
 * -std=c89 -pedantic-errors). */
#include "tarvik/tarvik.h"

int tarvik_header_c89_status(void) { return TARVIK_OK; }

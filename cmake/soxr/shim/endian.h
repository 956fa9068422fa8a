/* For a C library without <endian.h> (Windows'): the byte order musl's math
 * functions ask for. Every target of this project is little-endian. */
#pragma once
#define __LITTLE_ENDIAN 1234
#define __BIG_ENDIAN 4321
#define __BYTE_ORDER __LITTLE_ENDIAN

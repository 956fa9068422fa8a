/* For a C library without <features.h> (Windows'): nothing musl's math
 * functions need from it is missing here. */
#pragma once

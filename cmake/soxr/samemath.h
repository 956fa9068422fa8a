/* Included first in every file of the resampler and of the math functions
 * built beside it: the resampler's calls to the math functions its filters
 * are designed with go to that one copy (musl's, from Debian's source),
 * under names of its own, so that every build, whatever its C library,
 * designs the same filters and gives the same samples to the bit. */
#ifndef PCMTOOLS_SAMEMATH_H
#define PCMTOOLS_SAMEMATH_H

#include <math.h>

/* musl marks its internal functions so; here they are plain. */
#define hidden

/* The public functions the resampler calls, and what they call. */
#define sin pcmtools_sin
#define cos pcmtools_cos
#define sinf pcmtools_sinf
#define cosf pcmtools_cosf
#define asin pcmtools_asin
#define atan pcmtools_atan
#define atan2 pcmtools_atan2
#define exp pcmtools_exp
#define log pcmtools_log
#define log10 pcmtools_log10
#define pow pcmtools_pow
#define sqrt pcmtools_sqrt
#define scalbn pcmtools_scalbn

double sin(double);
double cos(double);
float sinf(float);
float cosf(float);
double asin(double);
double atan(double);
double atan2(double, double);
double exp(double);
double log(double);
double log10(double);
double pow(double, double);
double sqrt(double);
double scalbn(double, int);

/* musl's internal names, which C libraries declare too. */
#define __cos pcmtools__cos
#define __cosdf pcmtools__cosdf
#define __cosl pcmtools__cosl
#define __expo2 pcmtools__expo2
#define __expo2f pcmtools__expo2f
#define __lgamma_r pcmtools__lgamma_r
#define __lgammaf_r pcmtools__lgammaf_r
#define __math_divzero pcmtools__math_divzero
#define __math_divzerof pcmtools__math_divzerof
#define __math_invalid pcmtools__math_invalid
#define __math_invalidf pcmtools__math_invalidf
#define __math_invalidl pcmtools__math_invalidl
#define __math_oflow pcmtools__math_oflow
#define __math_oflowf pcmtools__math_oflowf
#define __math_uflow pcmtools__math_uflow
#define __math_uflowf pcmtools__math_uflowf
#define __math_xflow pcmtools__math_xflow
#define __math_xflowf pcmtools__math_xflowf
#define __p1evll pcmtools__p1evll
#define __polevll pcmtools__polevll
#define __rem_pio2 pcmtools__rem_pio2
#define __rem_pio2_large pcmtools__rem_pio2_large
#define __rem_pio2f pcmtools__rem_pio2f
#define __rem_pio2l pcmtools__rem_pio2l
#define __sin pcmtools__sin
#define __sindf pcmtools__sindf
#define __sinl pcmtools__sinl
#define __tan pcmtools__tan
#define __tandf pcmtools__tandf
#define __tanl pcmtools__tanl
#define __exp_data pcmtools__exp_data
#define __log_data pcmtools__log_data
#define __pow_log_data pcmtools__pow_log_data
#define __rsqrt_tab pcmtools__rsqrt_tab

#endif

/* The locks the resampler guards its shared FFT tables with, for the
 * resampler built without OpenMP but run on many threads at once (pcmbank
 * resamples on every core). Each is a flag any thread may set and clear,
 * as the resampler's readers-and-writers scheme takes them: zero is free,
 * and a lock in static storage needs no setting up. */
#ifndef PCMTOOLS_OMP_H
#define PCMTOOLS_OMP_H

#include <stdatomic.h>
#if defined _WIN32
#include <windows.h>
#define pcmtools_yield() ((void)SwitchToThread())
#else
#include <sched.h>
#define pcmtools_yield() ((void)sched_yield())
#endif

typedef atomic_int omp_lock_t;

static inline void omp_init_lock(omp_lock_t* lock) { (void)lock; }
static inline void omp_destroy_lock(omp_lock_t* lock) { (void)lock; }

static inline void omp_set_lock(omp_lock_t* lock) {
  while (atomic_exchange_explicit(lock, 1, memory_order_acquire) != 0) pcmtools_yield();
}

static inline void omp_unset_lock(omp_lock_t* lock) {
  atomic_store_explicit(lock, 0, memory_order_release);
}

#endif

/*
 * Condition-variable waits for a virtual clock. Code that waits on a
 * condition variable against the monotonic clock (pthread_cond_clockwait
 * with CLOCK_MONOTONIC, as bionic and glibc offer it) cannot be seen by a
 * clock hook alone: its deadline comes from the hooked clock, but the wait
 * would run on the real one. While a condition-wait hook is set, such waits
 * go to it instead, and it hears of every pthread_cond_signal and
 * pthread_cond_broadcast, so that it can end the waits it holds.
 */
#ifndef SANDBOX_CONDWAIT_H
#define SANDBOX_CONDWAIT_H

#include <pthread.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* wait is called with the mutex held, in place of
 * pthread_cond_clockwait(cond, mutex, clock, abstime) on a monotonic clock.
 * It returns 0 (woken), ETIMEDOUT (the clock reached abstime) or another
 * error number, with the mutex held again; or -1 to let the real wait run
 * (for waits the hook does not simulate, e.g. its own). */
/* signalled, when set, is called before the real pthread_cond_signal or
 * pthread_cond_broadcast of cond runs. */
struct sandbox_condwait_ops {
    int (*wait)(void* ctx, pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                const struct timespec* abstime);
    void (*signalled)(void* ctx, pthread_cond_t* cond);
};

/* Installs a condition-wait hook, or with NULL removes it. */
void sandbox_set_condwait(const struct sandbox_condwait_ops* ops, void* ctx);

#ifdef __cplusplus
}
#endif

#endif /* SANDBOX_CONDWAIT_H */

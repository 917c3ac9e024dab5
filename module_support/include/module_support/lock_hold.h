/*
 * A scope that holds a module's lock. The modules are plain structures and
 * free functions; this guard is the one piece of RAII they share, so that
 * no early return leaves a lock taken.
 */
#ifndef MODULE_SUPPORT_LOCK_HOLD_H
#define MODULE_SUPPORT_LOCK_HOLD_H

#include <pthread.h>

namespace module_support {

/* Holds lock for the life of the scope. */
struct Hold {
    explicit Hold(pthread_mutex_t& lock) : lock_(lock) { pthread_mutex_lock(&lock_); }
    ~Hold() { pthread_mutex_unlock(&lock_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_mutex_t& lock_;
};

}  // namespace module_support

#endif /* MODULE_SUPPORT_LOCK_HOLD_H */

/* The trial's end, as the build stamped it. */
#ifndef TRIAL_H
#define TRIAL_H

#include <time.h>

/* Milliseconds since 1970 (UTC) at which the trial ends. */
long long trial_expires_at(void);

/* Whether the trial has ended at the given time. */
int trial_expired(time_t now);

#endif

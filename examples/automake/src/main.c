/* A demo app, trial build: it runs until the stamped date. */
#include "trial.h"

#include <stdio.h>
#include <time.h>

int main(void) {
    if (trial_expired(time(NULL))) {
        fputs("This trial build has expired.\n", stderr);
        return 1;
    }
    printf("Trial valid until %lld\n", trial_expires_at());
    return 0;
}

/*
 * Prints the value trial_expires_at returns as one line, then exits with status zero.
 */
#include <stdio.h>

long long trial_expires_at(void);

int main(void) {
    printf("Trial valid until %lld\n", trial_expires_at());
    return 0;
}

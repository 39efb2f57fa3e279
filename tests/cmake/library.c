/* Returns the constant 1, reading no input and keeping no state. */
int library_version(void) { return 1; }

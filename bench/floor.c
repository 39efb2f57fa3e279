/*
 * The least a line-by-line copier can do, in two ways. By default every
 * output line must reach the output file before the next is read: it reads
 * 64 KiB at a time and issues one write per line (Corvane's promise). With
 * --buffered nobody sees the output until it is whole: it finds the lines
 * the same way but writes 64 KiB blocks (the build step's case). Usage:
 * floor [--buffered] INPUT OUTPUT. Lines longer than the buffer are written
 * in pieces; the benchmark's lines are short.
 */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static char buffer[1 << 16];
static char block[1 << 16];
static size_t held;

/* Writes the line at once, or gathers it into the block. */
static int put(int out, int buffered, const char *line, size_t length) {
    if (!buffered)
        return write(out, line, length) == (ssize_t)length;
    if (held + length > sizeof block) {
        if (write(out, block, held) != (ssize_t)held)
            return 0;
        held = 0;
    }
    memcpy(block + held, line, length);
    held += length;
    return 1;
}

int main(int argc, char **argv) {
    int buffered = argc == 4 && strcmp(argv[1], "--buffered") == 0;
    if (argc != 3 + buffered)
        return 2;
    int in = open(argv[1 + buffered], O_RDONLY);
    int out = open(argv[2 + buffered], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        return 1;
    size_t kept = 0;
    for (;;) {
        ssize_t got = read(in, buffer + kept, sizeof buffer - kept);
        if (got <= 0)
            break;
        size_t filled = kept + (size_t)got, start = 0;
        for (char *end; (end = memchr(buffer + start, '\n', filled - start)) != NULL;) {
            size_t length = (size_t)(end - buffer) + 1 - start;
            if (!put(out, buffered, buffer + start, length))
                return 1;
            start += length;
        }
        kept = filled - start;
        if (kept == sizeof buffer) {
            if (!put(out, buffered, buffer, kept))
                return 1;
            kept = 0;
        } else {
            memmove(buffer, buffer + start, kept);
        }
    }
    if (kept > 0 && !put(out, buffered, buffer, kept))
        return 1;
    if (held > 0 && write(out, block, held) != (ssize_t)held)
        return 1;
    return close(out) == 0 ? 0 : 1;
}

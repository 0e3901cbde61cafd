/* floor-copy: the floor of a run, a plain read() and write() of the same
 * bytes, 1 MiB at a time.
 *
 *   floor-copy [--fsync] INPUT OUTPUT
 *
 * With --fsync it also waits for the output to reach the disk, as the tool
 * does before it puts its output in place.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    int sync = argc == 4 && strcmp(argv[1], "--fsync") == 0;
    if (argc != 3 + sync) {
        fputs("usage: floor-copy [--fsync] INPUT OUTPUT\n", stderr);
        return 2;
    }
    argv += sync;
    int in = open(argv[1], O_RDONLY);
    if (in < 0) {
        perror(argv[1]);
        return 1;
    }
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
        perror(argv[2]);
        return 1;
    }
    enum { kChunk = 1 << 20 };
    char* buffer = malloc(kChunk);
    if (buffer == NULL) {
        return 1;
    }
    for (;;) {
        ssize_t n = read(in, buffer, kChunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            perror(argv[1]);
            return 1;
        }
        if (n == 0) {
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                perror(argv[2]);
                return 1;
            }
            done += w;
        }
    }
    free(buffer);
    if (sync && fsync(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    if (close(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    close(in);
    return 0;
}

/* floor-copy: the floor of a run.
 *
 *   floor-copy INPUT OUTPUT             a plain read() and write() copy, 1 MiB at a time
 *   floor-copy --fsync INPUT OUTPUT     the same, ending in fsync
 *   floor-copy --replace INPUT OUTPUT   a plain durable replacement with no conversion:
 *                                       read 1 MiB at a time into one reused buffer, write
 *                                       to a temporary file in OUTPUT's folder, fsync,
 *                                       rename over OUTPUT, fsync the folder
 *
 * --replace is what a run must do at the least: its output is durable before
 * it replaces the old one.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kChunk = 1 << 20 };

static int copy(int in, int out, const char* inName, const char* outName) {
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
            perror(inName);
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
                perror(outName);
                return 1;
            }
            done += w;
        }
    }
    free(buffer);
    return 0;
}

int main(int argc, char** argv) {
    int sync = argc == 4 && strcmp(argv[1], "--fsync") == 0;
    int replace = argc == 4 && strcmp(argv[1], "--replace") == 0;
    if (argc != 3 + (sync || replace)) {
        fputs("usage: floor-copy [--fsync | --replace] INPUT OUTPUT\n", stderr);
        return 2;
    }
    argv += sync || replace;
    const char* output = argv[2];
    int in = open(argv[1], O_RDONLY);
    if (in < 0) {
        perror(argv[1]);
        return 1;
    }
    char temporary[4096] = "";
    char folder[4096] = ".";
    int out;
    if (replace) {
        const char* slash = strrchr(output, '/');
        if (slash != NULL) {
            snprintf(folder, sizeof folder, "%.*s", slash == output ? 1 : (int)(slash - output), output);
        }
        snprintf(temporary, sizeof temporary, "%s/.%s.floor-XXXXXX", folder, slash == NULL ? output : slash + 1);
        out = mkstemp(temporary);
    } else {
        out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
    if (out < 0) {
        perror(output);
        return 1;
    }
    if (copy(in, out, argv[1], output) != 0) {
        return 1;
    }
    if ((sync || replace) && fsync(out) != 0) {
        perror(output);
        return 1;
    }
    if (close(out) != 0) {
        perror(output);
        return 1;
    }
    close(in);
    if (replace) {
        if (rename(temporary, output) != 0) {
            perror(output);
            unlink(temporary);
            return 1;
        }
        int dir = open(folder, O_RDONLY | O_DIRECTORY);
        if (dir < 0 || fsync(dir) != 0) {
            perror(folder);
            return 1;
        }
        close(dir);
    }
    return 0;
}

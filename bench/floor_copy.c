/* floor-copy: the floor of a run.
 *
 *   floor-copy INPUT OUTPUT             a plain read() and write() copy, 1 MiB at a time
 *   floor-copy --fsync INPUT OUTPUT     the same, ending in fsync
 *   floor-copy --replace INPUT OUTPUT   a plain durable replacement with no conversion:
 *                                       read 1 MiB at a time into one reused buffer, write
 *                                       to a temporary file in OUTPUT's folder, fsync,
 *                                       rename over OUTPUT, fsync the folder
 *   floor-copy --filter BYTES INPUT OUTPUT
 *                                       the floor of any filter with a durable, all-or-nothing
 *                                       output: read every byte of INPUT 256 KiB at a time into
 *                                       one reused buffer, write BYTES of them (the size of the
 *                                       conversion's output; the last block again where INPUT
 *                                       is shorter) to an unnamed file in OUTPUT's folder,
 *                                       starting its writeback every 8 MiB, fsync, link it in
 *                                       under a temporary name, rename that over OUTPUT, fsync
 *                                       the folder
 *
 * --replace and --filter are what a run must do at the least: its output is
 * durable before it replaces the old one. --filter writes what a run writes,
 * the way a run writes it; --replace copies the input whole.
 */
#define _GNU_SOURCE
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

static int writeAll(int out, const char* buffer, size_t n, const char* outName) {
    for (size_t done = 0; done < n;) {
        ssize_t w = write(out, buffer + done, n - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0) {
            perror(outName);
            return 1;
        }
        done += (size_t)w;
    }
    return 0;
}

enum { kFilterChunk = 256 << 10 };
static const off_t kWritebackStep = (off_t)8 << 20;

static int filter(const char* bytesText, const char* inName, const char* output) {
    char* end = NULL;
    errno = 0;
    unsigned long long total = strtoull(bytesText, &end, 10);
    if (errno != 0 || end == bytesText || *end != '\0') {
        fprintf(stderr, "floor-copy: not a size: %s\n", bytesText);
        return 2;
    }
    int in = open(inName, O_RDONLY);
    if (in < 0) {
        perror(inName);
        return 1;
    }
    char folder[4096] = ".";
    const char* slash = strrchr(output, '/');
    if (slash != NULL) {
        snprintf(folder, sizeof folder, "%.*s", slash == output ? 1 : (int)(slash - output), output);
    }
    int dir = open(folder, O_RDONLY | O_DIRECTORY);
    if (dir < 0) {
        perror(folder);
        return 1;
    }
    int out = openat(dir, ".", O_WRONLY | O_TMPFILE, 0644);
    if (out < 0) {
        perror(folder);
        return 1;
    }
    char* buffer = malloc(kFilterChunk);
    if (buffer == NULL) {
        return 1;
    }
    off_t written = 0;
    off_t started = 0; /* bytes whose writeback has been started */
    size_t last = 0;   /* bytes of the last block read */
    int ended = 0;
    while (!ended || (unsigned long long)written < total) {
        size_t n = last;
        if (!ended) {
            ssize_t r = read(in, buffer, kFilterChunk);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r < 0) {
                perror(inName);
                return 1;
            }
            ended = r == 0;
            if (r > 0) {
                n = last = (size_t)r;
            }
        }
        if (n == 0) {
            break; /* an empty input: nothing to write */
        }
        unsigned long long left = total - (unsigned long long)written;
        size_t w = left < n ? (size_t)left : n;
        if (writeAll(out, buffer, w, output) != 0) {
            return 1;
        }
        written += (off_t)w;
        if (written - started >= kWritebackStep) {
            sync_file_range(out, started, written - started, SYNC_FILE_RANGE_WRITE);
            started = written;
        }
    }
    free(buffer);
    close(in);
    if (fsync(out) != 0) {
        perror(output);
        return 1;
    }
    char self[64];
    char temporary[4096];
    snprintf(self, sizeof self, "/proc/self/fd/%d", out);
    snprintf(temporary, sizeof temporary, ".%s.floor-%ld", slash == NULL ? output : slash + 1, (long)getpid());
    if (linkat(AT_FDCWD, self, dir, temporary, AT_SYMLINK_FOLLOW) != 0) {
        perror(output);
        return 1;
    }
    if (renameat(dir, temporary, dir, slash == NULL ? output : slash + 1) != 0) {
        perror(output);
        unlinkat(dir, temporary, 0);
        return 1;
    }
    if (fsync(dir) != 0) {
        perror(folder);
        return 1;
    }
    close(out);
    close(dir);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "--filter") == 0) {
        return filter(argv[2], argv[3], argv[4]);
    }
    int sync = argc == 4 && strcmp(argv[1], "--fsync") == 0;
    int replace = argc == 4 && strcmp(argv[1], "--replace") == 0;
    if (argc != 3 + (sync || replace)) {
        fputs(
            "usage: floor-copy [--fsync | --replace] INPUT OUTPUT\n"
            "       floor-copy --filter BYTES INPUT OUTPUT\n",
            stderr);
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

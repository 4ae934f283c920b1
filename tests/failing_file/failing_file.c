/* A FUSE file system with one file, card.img, that serves the bytes of a
 * real image file as a card in a reader does: except over chosen ranges,
 * where every read fails with EIO (a failing card, for the tests), and
 * perhaps no faster than the reader (for the benchmarks). Reads bypass the
 * page cache, so a second read of the same bytes costs as much as the first.
 *
 *   failing-file IMAGE FROM-TO[,FROM-TO...] MOUNTPOINT [fuse options]
 *
 * An empty range list ("") serves the whole image.
 * FAILING_FILE_DELAY_MS: how long each failed read takes (0).
 * FAILING_FILE_RATE: bytes a second the reader delivers (unbounded); every
 * read waits until a reader going at that rate since the first read would
 * have delivered it. Run it with -s (one reader) for a true pace.
 * FAILING_FILE_GONE=FILE: while FILE exists, reads that reach the offset it
 * holds ("FROM", or "FROM-TO" for reads that start below TO) fail with
 * ENODEV, as a card pulled from its reader does.
 */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int image_fd = -1;
static off_t image_size;
#define MAX_RANGES 16
static off_t bad_from[MAX_RANGES], bad_to[MAX_RANGES];
static int ranges;
static const char *file_path = "/card.img";

static int ff_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, file_path) != 0)
        return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = image_size;
    return 0;
}

static int ff_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info *fi,
                      enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, file_path + 1, NULL, 0, 0);
    return 0;
}

static int ff_open(const char *path, struct fuse_file_info *fi)
{
    if (strcmp(path, file_path) != 0)
        return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    fi->direct_io = 1; /* every read reaches us: no page cache in between */
    return 0;
}

/* A failed read takes this long, as a failing card's do. */
static long fail_delay_ms;
/* While this file exists, reads from the offset it holds answer ENODEV, as
 * a card pulled from its reader does. */
static const char *gone_marker;

static double rate; /* bytes a second, 0: unbounded */
static double busy_until; /* when the reader has delivered what was asked so far */

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* A read asked for within this long after the last one was delivered finds
 * the reader still streaming, as a reader holding a queue of requests does:
 * the round trip of each request through FUSE is not the reader's time. */
static const double STREAMING_GAP = 0.005;

/* An idle reader starts afresh; a busy one queues the read behind the last. */
static void pace(ssize_t n)
{
    if (rate <= 0 || n <= 0)
        return;
    const double asked = now();
    const double start = busy_until + STREAMING_GAP > asked ? busy_until : asked;
    busy_until = start + (double)n / rate;
    const double wait = busy_until - now();
    if (wait > 0) {
        struct timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
        nanosleep(&t, NULL);
    }
}

static int failed(int error)
{
    if (fail_delay_ms > 0) {
        struct timespec t = {fail_delay_ms / 1000, (fail_delay_ms % 1000) * 1000000L};
        nanosleep(&t, NULL);
    }
    return -error;
}

static int ff_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    if (gone_marker) {
        FILE *f = fopen(gone_marker, "r");
        long long from = 0, to = -1;
        if (f) {
            const int got = fscanf(f, "%lld-%lld", &from, &to);
            fclose(f);
            if (got >= 1 && offset + (off_t)size > from && (got < 2 || offset < to))
                return -ENODEV;
        }
    }
    for (int r = 0; r < ranges; ++r) {
        if (offset < bad_to[r] && (off_t)(offset + size) > bad_from[r]) {
            if (offset >= bad_from[r])
                return failed(EIO);
            size = (size_t)(bad_from[r] - offset); /* deliver up to the bad range, as a disk does */
        }
    }
    const ssize_t n = pread(image_fd, buf, size, offset);
    if (n < 0)
        return -errno;
    pace(n);
    return (int)n;
}

static const struct fuse_operations ops = {
    .getattr = ff_getattr,
    .readdir = ff_readdir,
    .open = ff_open,
    .read = ff_read,
};

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: failing-file IMAGE FROM-TO[,FROM-TO...] MOUNTPOINT [fuse options]\n");
        return 1;
    }
    image_fd = open(argv[1], O_RDONLY);
    if (image_fd < 0) {
        perror(argv[1]);
        return 1;
    }
    image_size = lseek(image_fd, 0, SEEK_END);
    if (getenv("FAILING_FILE_DELAY_MS"))
        fail_delay_ms = atol(getenv("FAILING_FILE_DELAY_MS"));
    if (getenv("FAILING_FILE_RATE"))
        rate = strtod(getenv("FAILING_FILE_RATE"), NULL);
    gone_marker = getenv("FAILING_FILE_GONE");
    for (char *p = argv[2]; *p && ranges < MAX_RANGES; ++ranges) {
        bad_from[ranges] = strtoll(p, &p, 10);
        if (*p++ != '-')
            return fprintf(stderr, "bad range list %s\n", argv[2]), 1;
        bad_to[ranges] = strtoll(p, &p, 10);
        if (*p == ',')
            ++p;
    }
    /* fuse_main sees the program name, the mount point and the options. */
    argv[2] = argv[0];
    return fuse_main(argc - 2, argv + 2, &ops, NULL);
}

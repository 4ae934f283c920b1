/* A FUSE file system with one file, card.img, that serves the bytes of a
 * real image file no faster than a card reader: every read waits until the
 * reader, going at RATE bytes a second since the first read, would have
 * delivered it. Reads bypass the page cache, so a second read of the same
 * bytes costs as much as the first, as it does on a card.
 *
 *   paced-file IMAGE RATE MOUNTPOINT [fuse options]   (run it with -s: one reader)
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
static double rate; /* bytes a second */
static double busy_until; /* when the reader has delivered what was asked so far */
static const char *file_path = "/card.img";

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int pf_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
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

static int pf_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info *fi,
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

static int pf_open(const char *path, struct fuse_file_info *fi)
{
    if (strcmp(path, file_path) != 0)
        return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    fi->direct_io = 1;
    return 0;
}

static int pf_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    const ssize_t n = pread(image_fd, buf, size, offset);
    if (n <= 0)
        return n < 0 ? -errno : 0;
    /* An idle reader starts afresh; a busy one queues the read behind the last. */
    const double start = busy_until > now() ? busy_until : now();
    busy_until = start + (double)n / rate;
    const double wait = busy_until - now();
    if (wait > 0) {
        struct timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
        nanosleep(&t, NULL);
    }
    return (int)n;
}

static const struct fuse_operations ops = {
    .getattr = pf_getattr,
    .readdir = pf_readdir,
    .open = pf_open,
    .read = pf_read,
};

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: paced-file IMAGE RATE MOUNTPOINT [fuse options]\n");
        return 1;
    }
    image_fd = open(argv[1], O_RDONLY);
    if (image_fd < 0) {
        perror(argv[1]);
        return 1;
    }
    image_size = lseek(image_fd, 0, SEEK_END);
    rate = strtod(argv[2], NULL);
    if (rate <= 0)
        return fprintf(stderr, "bad rate %s\n", argv[2]), 1;
    argv[2] = argv[0];
    return fuse_main(argc - 2, argv + 2, &ops, NULL);
}

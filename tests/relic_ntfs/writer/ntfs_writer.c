/* Test-only: writes into an unmounted NTFS image through libntfs-3g what the command-line tools
 * cannot: folders (compressed ones too, whose new files are then LZNT1-compressed), files and
 * named streams under any name, hard links, DOS short names, streams flagged encrypted or compressed, sparse
 * holes and streams whose initialized size ends before their data. Never linked into the product.
 *
 *   ntfs_writer IMAGE COMMAND... where each command is one of
 *     mkdir DIR NAME [c]        a folder NAME in DIR ("c": compressed)
 *     put DIR NAME SRC          a file NAME in DIR holding SRC's bytes
 *     stream PATH NAME SRC      a named stream on PATH holding SRC's bytes
 *     link PATH DIR NAME        a hard link to PATH as DIR/NAME
 *     dosname PATH SHORT        the DOS 8.3 name of PATH
 *     flag PATH BITS            attribute flag bits (0x4000 encrypted, 0x0001 compressed) set on
 *                               PATH's unnamed stream, nothing else changed
 *     write PATH AT SRC         SRC's bytes written at offset AT of PATH's unnamed stream
 *     grow PATH SIZE            PATH's unnamed stream grown to SIZE: sparse clusters past the
 *                               initialized size, which stays
 *     uninit PATH SIZE          the initialized size of PATH's unnamed stream set to SIZE, the
 *                               clusters past it left holding their data
 */
/* The library's headers lean on these being included first. */
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>

static ntfs_volume *volume;

static void die(const char *what, const char *arg) {
    fprintf(stderr, "ntfs_writer: %s %s\n", what, arg);
    exit(1);
}

static ntfs_inode *open_path(const char *path) {
    ntfs_inode *ni = ntfs_pathname_to_inode(volume, NULL, path);
    if (!ni) die("no such path", path);
    return ni;
}

static int to_units(const char *text, ntfschar **units) {
    *units = NULL;
    int n = ntfs_mbstoucs(text, units);
    if (n < 0) die("bad name", text);
    return n;
}

static char *slurp(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    if (!f) die("cannot read", path);
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *bytes = malloc(*size ? (size_t)*size : 1);
    if (fread(bytes, 1, (size_t)*size, f) != (size_t)*size) die("cannot read", path);
    fclose(f);
    return bytes;
}

static void write_at(ntfs_inode *ni, ntfschar *name, int name_len, s64 at, const char *src) {
    long size;
    char *bytes = slurp(src, &size);
    ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, name, (u32)name_len);
    if (!na) die("no data stream for", src);
    if (ntfs_attr_pwrite(na, at, size, bytes) != size) die("short write of", src);
    ntfs_attr_close(na);
    free(bytes);
}

static void make(const char *dir, const char *name, mode_t type, const char *src, int compressed) {
    ntfs_inode *parent = open_path(dir);
    ntfschar *units;
    int n = to_units(name, &units);
    ntfs_inode *ni = ntfs_create(parent, const_cpu_to_le32(0), units, (u8)n, type);
    if (!ni) die("cannot create", name);
    if (compressed) {
        ni->flags |= FILE_ATTR_COMPRESSED;
        ntfs_inode_mark_dirty(ni);
    }
    if (src) write_at(ni, AT_UNNAMED, 0, 0, src);
    free(units);
    ntfs_inode_close_in_dir(ni, parent);
    ntfs_inode_close(parent);
}

int main(int argc, char **argv) {
    if (argc < 2) die("usage:", "IMAGE COMMAND...");
    volume = ntfs_mount(argv[1], NTFS_MNT_EXCLUSIVE);
    if (!volume) die("cannot open", argv[1]);
    NVolSetCompression(volume);
    for (int i = 2; i < argc;) {
        const char *cmd = argv[i];
        int left = argc - i - 1;
        if (!strcmp(cmd, "mkdir") && left >= 2) {
            int compressed = left >= 3 && !strcmp(argv[i + 3], "c");
            make(argv[i + 1], argv[i + 2], S_IFDIR, NULL, compressed);
            i += 3 + compressed;
        } else if (!strcmp(cmd, "put") && left >= 3) {
            make(argv[i + 1], argv[i + 2], S_IFREG, argv[i + 3], 0);
            i += 4;
        } else if (!strcmp(cmd, "stream") && left >= 3) {
            ntfs_inode *ni = open_path(argv[i + 1]);
            ntfschar *units;
            int n = to_units(argv[i + 2], &units);
            if (ntfs_attr_add(ni, AT_DATA, units, (u8)n, NULL, 0)) die("cannot add stream", argv[i + 2]);
            write_at(ni, units, n, 0, argv[i + 3]);
            free(units);
            ntfs_inode_close(ni);
            i += 4;
        } else if (!strcmp(cmd, "link") && left >= 3) {
            ntfs_inode *ni = open_path(argv[i + 1]);
            ntfs_inode *dir = open_path(argv[i + 2]);
            ntfschar *units;
            int n = to_units(argv[i + 3], &units);
            if (ntfs_link(ni, dir, units, (u8)n)) die("cannot link", argv[i + 3]);
            free(units);
            ntfs_inode_close(dir);
            ntfs_inode_close(ni);
            i += 4;
        } else if (!strcmp(cmd, "dosname") && left >= 2) {
            ntfs_inode *ni = open_path(argv[i + 1]);
            ntfs_inode *dir = ntfs_dir_parent_inode(ni);
            if (!dir) die("no parent for", argv[i + 1]);
            /* Closes both inodes itself. */
            if (ntfs_set_ntfs_dos_name(ni, dir, argv[i + 2], strlen(argv[i + 2]), 0)) die("cannot set", argv[i + 2]);
            i += 3;
        } else if (!strcmp(cmd, "flag") && left >= 2) {
            ntfs_inode *ni = open_path(argv[i + 1]);
            ntfs_attr_search_ctx *ctx = ntfs_attr_get_search_ctx(ni, NULL);
            if (!ctx || ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, NULL, 0, ctx))
                die("no data stream on", argv[i + 1]);
            ctx->attr->flags |= cpu_to_le16((u16)strtol(argv[i + 2], NULL, 0));
            ntfs_inode_mark_dirty(ctx->ntfs_ino);
            ntfs_attr_put_search_ctx(ctx);
            ntfs_inode_close(ni);
            i += 3;
        } else if (!strcmp(cmd, "write") && left >= 3) {
            ntfs_inode *ni = open_path(argv[i + 1]);
            write_at(ni, AT_UNNAMED, 0, strtoll(argv[i + 2], NULL, 0), argv[i + 3]);
            ntfs_inode_close(ni);
            i += 4;
        } else if (!strcmp(cmd, "uninit") && left >= 2) {
            ntfs_inode *ni = open_path(argv[i + 1]);
            ntfs_attr_search_ctx *ctx = ntfs_attr_get_search_ctx(ni, NULL);
            if (!ctx || ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, NULL, 0, ctx) ||
                !ctx->attr->non_resident)
                die("no non-resident data stream on", argv[i + 1]);
            ctx->attr->initialized_size = cpu_to_sle64(strtoll(argv[i + 2], NULL, 0));
            ntfs_inode_mark_dirty(ctx->ntfs_ino);
            ntfs_attr_put_search_ctx(ctx);
            ntfs_inode_close(ni);
            i += 3;
        } else if (!strcmp(cmd, "grow") && left >= 2) {
            ntfs_inode *ni = open_path(argv[i + 1]);
            ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
            if (!na || ntfs_attr_truncate(na, strtoll(argv[i + 2], NULL, 0))) die("cannot grow", argv[i + 1]);
            ntfs_attr_close(na);
            ntfs_inode_close(ni);
            i += 3;
        } else {
            die("bad command", cmd);
        }
    }
    if (ntfs_umount(volume, FALSE)) die("cannot close", argv[1]);
    return 0;
}

// The drive list: mountinfo as the kernel writes it, the rules that make volumes of it, their
// captions; and, as root in a mount namespace of its own, real mounts against df.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "osbridge/linux/volumes.hpp"
#include "osbridge/volumes.hpp"
#include "testkit.hpp"

namespace {

using namespace osbridge::volumes;

// Works from pure text up to real mounts: a fixed mountinfo text is parsed, hand-made mounts go
// through the filtering and sorting rules, and display names are built from single volumes. The
// last test then runs the built command-line tool on loop-mounted images and compares its rows
// with what df reports. The first three need nothing from the machine, while the last skips itself
// when root, a tool or loop devices are missing.
TEST(Mountinfo, FieldsEscapesAndOptionalFields) {
    // The lines differ in their optional fields: two before the lone "-" on the second, none on
    // the third, so the file system has to be found from the "-" and not by a fixed column.
    // Escapes are octal: \040 is 32, a space, and \134 is 92, a backslash. The last line has no
    // newline and must still count.
    const std::string text =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "35 22 8:17 / /media/m\\040n rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "36 22 0:50 / /mnt/back\\134slash rw - nfs4 server:/export rw\n"
        "garbage line\n"
        "37 22 x:y / /bad rw - ext4 /dev/x rw\n"
        "38 22 7:0 / /iso ro - iso9660 /dev/loop0 ro";
    auto mounts = linux_rules::parse_mountinfo(text);
    // Six lines give four mounts. The garbage line and the one whose device number is "x:y" are
    // dropped without stopping the parse, which is why "/iso" ends up at index 3.
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[0].mount_path, "/");
    EXPECT_EQ(mounts[0].file_system, "ext4");
    EXPECT_EQ(mounts[1].mount_path, "/media/m n");
    EXPECT_EQ(mounts[1].file_system, "vfat");
    EXPECT_EQ(mounts[1].device, "/dev/sdb1");
    EXPECT_EQ(mounts[1].major, 8u);
    EXPECT_EQ(mounts[1].minor, 17u);
    EXPECT_EQ(mounts[2].mount_path, "/mnt/back\\slash");
    EXPECT_EQ(mounts[2].device, "server:/export");
    EXPECT_EQ(mounts[3].mount_path, "/iso");
}

TEST(Volumes, SkipListKindsLabelsAndOrder) {
    auto mount = [](std::string fs, std::string path, bool removable = false) {
        return Mount{.device = "/dev/x",
                     .file_system = std::move(fs),
                     .mount_path = std::move(path),
                     .removable = removable,
                     .total_bytes = 100,
                     .available_bytes = 40};
    };
    // Seven of these 17 mounts must disappear: proc, tmpfs, squashfs, overlay, the two under
    // "/System/Volumes", and the ext4 that xfs covers at "/mnt/a". "/System/VolumesX" stays,
    // because the skipped prefix has to end at a path component. The removable flag outranks the
    // file system: iso9660 is a CD/DVD drive without it and a removable disk with it.
    std::vector<Mount> mounts = {
        mount("ext4", "/"),
        mount("proc", "/proc"),
        mount("tmpfs", "/run"),
        mount("squashfs", "/snap/core/1"),
        mount("overlay", "/var/lib/docker/x"),
        mount("apfs", "/System/Volumes/Data"),
        mount("apfs", "/System/Volumes"),
        mount("ext4", "/System/VolumesX"),
        mount("nfs", "/mnt/nfs"),
        mount("fuse.sshfs", "/mnt/ssh"),
        mount("iso9660", "/media/cd"),
        mount("udf", "/media/udf"),
        mount("iso9660", "/media/usb-iso", true),
        mount("ext4", "/mnt/a b"),
        mount("ext4", "/mnt/a"),
        mount("xfs", "/mnt/a"),  // mounted over the one before: this one is in sight
        mount("ext4", "/mnt/a-b"),
    };
    auto volumes = volumes_from(mounts);
    std::vector<std::string> got;
    // Joining path, label, file system and caption into one string lets a single comparison check
    // content and order together.
    for (const auto& v : volumes)
        got.push_back(v.mount_path.string() + "|" + v.label + "|" + v.file_system + "|" + std::string(caption(v.kind)));
    // By components: "/mnt/a" and its neighbours sort as paths, not as plain text.
    const std::vector<std::string> expected = {
        "/|System|ext4|Local Disk",
        "/System/VolumesX|VolumesX|ext4|Local Disk",
        "/media/cd|cd|iso9660|CD/DVD Drive",
        "/media/udf|udf|udf|CD/DVD Drive",
        "/media/usb-iso|usb-iso|iso9660|Removable Disk",
        "/mnt/a|a|xfs|Local Disk",
        "/mnt/a b|a b|ext4|Local Disk",
        "/mnt/a-b|a-b|ext4|Local Disk",
        "/mnt/nfs|nfs|nfs|Network Drive",
        "/mnt/ssh|ssh|fuse.sshfs|Network Drive",
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(volumes[0].total_bytes, 100u);
    EXPECT_EQ(volumes[0].available_bytes, 40u);
}

TEST(Volumes, DisplayNames) {
    struct Case {
        std::string path;
        std::string label;
        VolumeKind kind;
        std::string expected;
    };
    // An empty label falls back to the caption of the kind, and a kind outside the enum to
    // "Drive". Trailing slashes go, but a path made only of slashes keeps one, so "///" ends as
    // "/". When the label equals the path, it is shown once, without the dash.
    const Case cases[] = {
        {"/", "System", VolumeKind::LocalDisk, "System \u2014 /"},
        {"/Volumes/Backup", "Backup", VolumeKind::LocalDisk, "Backup \u2014 /Volumes/Backup"},
        {"/mnt/share/", "", VolumeKind::Network, "Network Drive \u2014 /mnt/share"},
        {"///", "", VolumeKind::RamDisk, "RAM Disk \u2014 /"},
        {"/", "/", VolumeKind::LocalDisk, "/"},
        {"/x", "", VolumeKind(9), "Drive \u2014 /x"},
    };
    for (const auto& c : cases) {
        Volume v{.mount_path = c.path, .label = c.label, .kind = c.kind};
        EXPECT_EQ(v.display_name(), c.expected) << c.path;
    }
}

TEST(Volumes, LoopMountsInAPrivateNamespaceMatchDf) {
    if (!testkit::private_mounts()) GTEST_SKIP() << "no private mount namespace here (needs root allowed to make one)";
    for (const char* tool : {"mkfs.ext2", "xorriso", "mount", "df"})
        if (!testkit::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    // A kernel without iso9660 (a container's, say) can mount only the ext2 image.
    auto filesystems = testkit::read_file("/proc/filesystems");
    // The tab before and the newline after the name make the search match the whole name, not part
    // of a longer one.
    const bool with_iso = std::string(filesystems.begin(), filesystems.end()).find("\tiso9660\n") != std::string::npos;
    testkit::TempDir dir;
    // The space in "m n" is deliberate input: the kernel writes it as \040 in mountinfo, so the
    // row is found only if the tool decodes it.
    const std::string ext = (dir / "m n").string(), iso = (dir / "cd").string();
    // -F is needed because the target is a regular file and not a block device; the size argument
    // lets mkfs create it.
    testkit::run_ok("mkfs.ext2 -q -F " + testkit::sh_quote((dir / "disk.img").string()) + " 4M");
    testkit::write_file(dir / "content/readme.txt", std::string("hello\n"));
    testkit::run_ok("xorriso -as mkisofs -quiet -V DISC -o " + testkit::sh_quote((dir / "disc.iso").string()) + " " +
                    testkit::sh_quote((dir / "content").string()) + " 2>/dev/null");
    std::filesystem::create_directories(ext);
    std::filesystem::create_directories(iso);
    // Mounted in a namespace of their own, which ends with the command: nothing is left mounted.
    // The listing, then df's size and available bytes of each mount.
    const std::string script =
        "set -e; mount --make-rprivate /; mount -o loop \"$1\" \"$2\"; "
        "if [ \"$6\" = iso ]; then mount -o loop,ro \"$3\" \"$4\"; fi; \"$5\" volumes; echo ---; "
        "df -B1 --output=size,avail \"$2\" | tail -n 1; df -B1 --output=size,avail \"$4\" | tail -n 1";
    // The word "sh" after the script fills $0, so the paths start at $1: disk image, its mount
    // point, disc image, its mount point, the tool, and the iso switch as $6.
    auto r = testkit::run("unshare -m sh -c " + testkit::sh_quote(script) + " sh " +
                          testkit::sh_quote((dir / "disk.img").string()) + " " + testkit::sh_quote(ext) + " " +
                          testkit::sh_quote((dir / "disc.iso").string()) + " " + testkit::sh_quote(iso) + " " +
                          testkit::sh_quote(testkit::built("arkiv-tool").string()) + (with_iso ? " iso" : " no-iso"));
    // Only a failure whose error output mentions "loop" counts as a limit of the machine; others
    // fail the test below.
    if (r.exit_code != 0 && r.err.find("loop") != std::string::npos) GTEST_SKIP() << "no loop devices: " << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream out(r.out);
    std::map<std::string, std::vector<std::string>> rows;  // display name: file system, total, available, caption
    std::string line;
    // Stopping at "---" leaves the stream at the start of df's output, which is read from the same
    // stream afterwards.
    while (std::getline(out, line) && line != "---") {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        ASSERT_EQ(fields.size(), 5u) << line;
        rows[fields[0]] = {fields[1], fields[2], fields[3], fields[4]};
    }
    std::string ext_df_size, ext_df_avail, iso_df_size, iso_df_avail;
    // Reading with >> skips the padding df puts between its columns. Without iso9660 the second
    // pair describes whatever file system holds the empty directory, and the test ends before
    // using it.
    out >> ext_df_size >> ext_df_avail >> iso_df_size >> iso_df_avail;
    const std::string dash = " \u2014 ";
    // The presence check comes first because operator[] on the map would insert an empty row for a
    // missing name.
    ASSERT_TRUE(rows.count("m n" + dash + ext)) << r.out;
    EXPECT_EQ(rows["m n" + dash + ext], (std::vector<std::string>{"ext2", ext_df_size, ext_df_avail, "Local Disk"}));
    if (!with_iso) GTEST_SKIP() << "the kernel has no iso9660: the CD/DVD mount was left out";
    ASSERT_TRUE(rows.count("cd" + dash + iso)) << r.out;
    EXPECT_EQ(rows["cd" + dash + iso],
              (std::vector<std::string>{"iso9660", iso_df_size, iso_df_avail, "CD/DVD Drive"}));
}

}  // namespace

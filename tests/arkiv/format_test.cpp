/*
 * Pins the static format table from three sides: the order of its rows and the lookup by enum
 * value, the exact contents of a sample of rows, and rules that hold over the whole table. The
 * tests read FORMATS directly and also go through the lookup functions, so a wrong table edit and
 * a wrong lookup both show up. The last test ties the table to the readers by asking for the
 * reader of each row.
 */
#include <gtest/gtest.h>

#include <set>

#include "arkiv/format.hpp"
#include "arkiv/readers.hpp"

using namespace arkiv;

TEST(FormatTable, PositionsFollowIndexExceptAtFourPlaces) {
    for (size_t pos = 0; pos < FORMAT_COUNT; ++pos) {
        uint8_t idx = uint8_t(FORMATS[pos].format);
        // Positions 45 to 48 hold the enum values 46, 47, 48 and 45, so a format's number can't be
        // used directly as its row. Position 48, for example, gives expected[3] = 45.
        if (pos >= 45 && pos <= 48) {
            static const uint8_t expected[] = {46, 47, 48, 45};
            EXPECT_EQ(idx, expected[pos - 45]);
        } else {
            EXPECT_EQ(idx, pos);
        }
        // Addresses are compared, not contents, so info must return a reference into FORMATS. For
        // enum value 45 that is row 48.
        EXPECT_EQ(&info(Format(idx)), &FORMATS[pos]);
    }
}

TEST(FormatTable, Rows) {
    struct Row {
        Format format;
        const char* debug;
        const char* display;
        const char* short_name;
        const char* first_ext;
        size_t ext_count;
        uint32_t caps;
        uint8_t reader;
        uint8_t writer;
    };
    // Whole capability masks are compared, so one bit more or less fails. 0x0C3 is bits 0, 1, 6
    // and 7. In this sample bit 1 is set in the rows with a writer and clear where the writer is
    // 255.
    const Row rows[] = {
        {Format::SevenZip, "SevenZip", "7z", "7z", "7z", 1, 0x4FF, 41, 41},
        {Format::Zip, "Zip", "ZIP", "zip", "zip", 18, 0x4CF, 40, 40},
        {Format::Rar, "Rar", "RAR", "Rar", "rar", 3, 0x5FF, 42, 42},
        {Format::Cab, "Cab", "CAB", "Cab", "cab", 1, 0x0C3, 6, 43},
        {Format::Ace, "Ace", "ACE", "", "ace", 1, 0x0A1, 0, 255},
        {Format::Tar, "Tar", "TAR", "tar", "tar", 3, 0x4C7, 44, 44},
        {Format::Gzip, "Gzip", "GZip", "gzip", "gz", 4, 0x283, 45, 45},
        {Format::Lzip, "Lzip", "Lzip", "", "lz", 2, 0x283, 45, 45},
        {Format::Zstd, "Zstd", "Zstandard", "zstd", "zst", 3, 0x283, 45, 45},
        {Format::Compress, "Compress", "Z", "Z", "z", 2, 0x281, 45, 255},
        {Format::Uue, "Uue", "UUE", "", "uue", 2, 0x083, 1, 46},
        {Format::Iso, "Iso", "ISO", "Iso", "iso", 1, 0x0C3, 7, 47},
        {Format::Wim, "Wim", "WIM", "wim", "wim", 3, 0x0C3, 9, 49},
        {Format::Dmg, "Dmg", "DMG", "Dmg", "dmg", 1, 0x0C3, 15, 48},
        {Format::Aar, "Aar", "Apple Archive", "aar", "aar", 2, 0x0C3, 39, 50},
        {Format::Compound, "Compound", "Compound", "Compound", "msi", 5, 0x081, 30, 255},
        {Format::Pe, "Pe", "Windows Executable", "Pe", "exe", 3, 0x081, 35, 255},
        {Format::Uefi, "Uefi", "UEFI", "UEFIf", "uefif", 2, 0x081, 32, 255},
        {Format::Ppmd, "Ppmd", "PPMd", "Ppmd", "ppmd", 1, 0x281, 34, 255},
        {Format::Is3, "Is3", "InstallShield 3", "Is3", "is3", 1, 0x081, 37, 255},
        {Format::Cpt, "Cpt", "Compact Pro", "Cpt", "cpt", 1, 0x081, 38, 255},
        {Format::Split, "Split", "Split", "Split", "001", 1, 0x4C1, 51, 255},
    };
    for (const auto& r : rows) {
        const auto& fi = info(r.format);
        SCOPED_TRACE(r.debug);
        EXPECT_EQ(debug_name(r.format), r.debug);
        EXPECT_EQ(name(r.format), r.display);
        EXPECT_EQ(fi.short_name, r.short_name);
        EXPECT_EQ(extension(r.format), r.first_ext);
        EXPECT_EQ(fi.extensions.size(), r.ext_count);
        EXPECT_EQ(capabilities(r.format), r.caps);
        EXPECT_EQ(uint8_t(fi.reader), r.reader);
        EXPECT_EQ(uint8_t(fi.writer), r.writer);
    }
}

// Table-wide invariants: every descriptor has bits 0 and 7 and an extension; extensions are unique;
// every legacy selector but .Z (which the stream reader reaches) is some format's reader kind;
// capability groups match their formats.
TEST(FormatTable, Invariants) {
    std::set<std::string_view> exts;
    std::set<uint8_t> legacy;
    for (const auto& fi : FORMATS) {
        EXPECT_EQ(fi.capabilities & 0x81u, 0x81u) << fi.display_name;
        EXPECT_FALSE(fi.extensions.empty());
        for (auto e : fi.extensions) EXPECT_TRUE(exts.insert(e).second) << "duplicate extension " << e;
        // Other reader kinds may be shared, as 45 is by Gzip, Lzip, Zstd and Compress. A legacy
        // kind must belong to one row only.
        if (is_legacy(fi.reader)) {
            EXPECT_TRUE(legacy.insert(uint8_t(fi.reader)).second) << fi.display_name;
        }
        bool writable = fi.writer != WriterKind::None;
        EXPECT_EQ(writable, (fi.capabilities & Capabilities::Create) != 0) << fi.display_name;
    }
    EXPECT_EQ(legacy.size(), 39u);
    EXPECT_FALSE(legacy.contains(3));
    std::set<Format> modify, volumes, single;
    for (size_t i = 0; i < FORMAT_COUNT; ++i) {
        // Casting each index to a Format relies on the enum values having no gaps, which the first
        // test establishes.
        Format f = Format(i);
        if (capabilities(f) & Capabilities::Modify) modify.insert(f);
        if (supports_volumes(f)) volumes.insert(f);
        if (capabilities(f) & Capabilities::SingleStream) single.insert(f);
    }
    EXPECT_EQ(modify, (std::set<Format>{Format::SevenZip, Format::Zip, Format::Rar, Format::Tar}));
    EXPECT_EQ(volumes, (std::set<Format>{Format::SevenZip, Format::Zip, Format::Rar, Format::Tar, Format::Split}));
    EXPECT_EQ(single.size(), 10u);
    EXPECT_FALSE(format_from_index(53));
    // At 45 the row position and the enum value differ, so this picks out which of the two the
    // index means.
    EXPECT_EQ(format_from_index(45), Format::Pe);
}

// A row whose reader kind has no reader would be refused as unreadable without anyone noticing.
TEST(FormatTable, EveryRowsReaderKindHasAReader) {
    for (const auto& fi : FORMATS) EXPECT_NE(reader_for(fi.reader), nullptr) << fi.display_name;
    // Apart from 255 these are writer numbers from the Rows test, such as 43 for Cab. Cast to a
    // reader kind they must give null, not some fallback reader.
    for (uint8_t writer_only : {43, 46, 47, 48, 49, 50, 255}) EXPECT_EQ(reader_for(ReaderKind(writer_only)), nullptr);
}

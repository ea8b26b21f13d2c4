/*
 * Fixes the archive error's outward behaviour: its texts, tag numbers and debug forms, and its
 * conversions from and to I/O errors and from relic errors. Most tests build an error through a
 * factory and compare its tag or text, so a changed wording or a reordered tag fails here. The
 * conversion tests also show what is lost on the way, such as the tag after a round trip through
 * an I/O error.
 */
#include <gtest/gtest.h>

#include "arkiv/context.hpp"
#include "arkiv/error.hpp"
#include "relic/error.hpp"

using namespace arkiv;
using codecs::io::IoError;
using codecs::io::IoKind;

TEST(ArchiveError, DisplayTexts) {
    struct Case {
        Error error;
        const char* text;
    };
    const Case cases[] = {
        {Error::io(IoError(IoKind::NotFound, "No such file or directory")), "No such file or directory"},
        {Error::unknown_format(), "not an archive or unknown format"},
        {Error::unsupported(Format::Pe, "reading"), "Windows Executable does not support reading"},
        {Error::unsupported_method("LZX"), "unsupported compression method: LZX"},
        {Error::password_required(), "password required"},
        {Error::wrong_password(), "wrong password"},
        {Error::corrupt("bad header"), "archive is corrupt: bad header"},
        {Error::crc("a.txt"), "CRC mismatch in a.txt"},
        {Error::unexpected_end(), "unexpected end of archive"},
        {Error::cancelled(), "operation cancelled"},
        {Error::unsafe_path("../x"), "unsafe path in archive: ../x"},
        {Error::limit_exceeded("codec memory"), "limit exceeded: codec memory"},
        {Error::backend("entry index out of range"), "entry index out of range"},
        {Error::not_implemented("RAR writing"), "not implemented yet: RAR writing"},
    };
    // The table follows the order of the tags, and the counter checks each tag's number as well as
    // its text: Io is 0, UnknownFormat 1, and so on to NotImplemented at 13. A case added or moved
    // out of order shifts the later comparisons.
    uint8_t tag = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.text);
        EXPECT_EQ(uint8_t(c.error.tag()), tag++) << c.text;
    }
}

// The debug form depends on the payload: the bare tag name without one, a quoted string in
// parentheses for a single text, and named fields in braces for several.
TEST(ArchiveError, DebugForms) {
    EXPECT_EQ(Error::cancelled().debug(), "Cancelled");
    EXPECT_EQ(Error::corrupt("x").debug(), "Corrupt(\"x\")");
    EXPECT_EQ(Error::unsupported(Format::Pe, "reading").debug(), "Unsupported { format: Pe, operation: \"reading\" }");
}

TEST(ArchiveError, FromIoFollowsContextThenKind) {
    auto ctx = OpContext::create();
    // With a running context the I/O kind decides: OutOfMemory becomes the limit error and drops
    // its own text "oom", while PermissionDenied stays an I/O error with its text.
    EXPECT_EQ(Error::from_io(ctx, IoError(IoKind::OutOfMemory, "oom")).display(), "limit exceeded: codec memory");
    auto other = Error::from_io(ctx, IoError(IoKind::PermissionDenied, "denied"));
    EXPECT_EQ(other.tag(), Error::Tag::Io);
    EXPECT_EQ(other.display(), "denied");

    // Once the context is cancelled, that outranks the kind: the same OutOfMemory error that gave
    // a limit error above now gives Cancelled.
    ctx.control->cancel();
    EXPECT_EQ(Error::from_io(ctx, IoError(IoKind::OutOfMemory, "oom")).tag(), Error::Tag::Cancelled);
    EXPECT_EQ(Error::from_io(ctx, IoError(IoKind::Other, "x")).display(), "operation cancelled");
}

TEST(ArchiveError, RoundTripThroughIoKeepsText) {
    auto ctx = OpContext::create();
    Error inner = Error::crc("blob.bin");
    IoError wrapped = inner.into_io();
    EXPECT_EQ(wrapped.kind(), IoKind::Other);
    EXPECT_EQ(wrapped.display(), "CRC mismatch in blob.bin");
    // The original error travels inside the I/O error, so code that needs the real tag has to ask
    // carried_by.
    ASSERT_NE(Error::carried_by(wrapped), nullptr);
    EXPECT_EQ(Error::carried_by(wrapped)->tag(), Error::Tag::Crc);
    Error back = Error::from_io(ctx, wrapped);
    // from_io doesn't unpack the carried error: the tag that was Crc comes back as Io, and only
    // the text survives.
    EXPECT_EQ(back.tag(), Error::Tag::Io);
    EXPECT_EQ(back.display(), "CRC mismatch in blob.bin");
}

// The cases cover more than a change of tag: relic's CRC error carries no name, so the text says
// "stream"; unsupported becomes UnsupportedMethod; and a codec error becomes Backend with its text
// unprefixed.
TEST(ArchiveError, FromRelic) {
    struct Case {
        relic::Error from;
        Error::Tag tag;
        const char* text;
    };
    const Case cases[] = {
        {relic::Error::io(IoError(IoKind::Other, "disk")), Error::Tag::Io, "disk"},
        {relic::Error::corrupt("bad"), Error::Tag::Corrupt, "archive is corrupt: bad"},
        {relic::Error::crc(), Error::Tag::Crc, "CRC mismatch in stream"},
        {relic::Error::password_required(), Error::Tag::PasswordRequired, "password required"},
        {relic::Error::wrong_password(), Error::Tag::WrongPassword, "wrong password"},
        {relic::Error::unsupported("LZX 22"), Error::Tag::UnsupportedMethod, "unsupported compression method: LZX 22"},
        {relic::Error::cancelled(), Error::Tag::Cancelled, "operation cancelled"},
        {relic::Error::codec("bad tree"), Error::Tag::Backend, "bad tree"},
        {relic::Error::not_implemented("x"), Error::Tag::NotImplemented, "not implemented yet: x"},
    };
    for (const auto& c : cases) {
        Error e = Error::from_relic(c.from);
        EXPECT_EQ(e.tag(), c.tag) << c.text;
        EXPECT_EQ(e.display(), c.text);
    }
}

// I/O errors, password errors and cancellation are final, since another reader would meet the same
// obstacle. Corrupt and unknown format are not, because they may only mean that this reader was
// the wrong one for the data.
TEST(ArchiveError, FinalErrorsEndReaderSearch) {
    EXPECT_TRUE(Error::io(IoError()).is_final());
    EXPECT_TRUE(Error::password_required().is_final());
    EXPECT_TRUE(Error::wrong_password().is_final());
    EXPECT_TRUE(Error::cancelled().is_final());
    EXPECT_FALSE(Error::corrupt("x").is_final());
    EXPECT_FALSE(Error::unknown_format().is_final());
}

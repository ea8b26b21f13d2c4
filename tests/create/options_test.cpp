/*
 * Checks the options for creating an archive: cloning, wiping the password, the volume size and
 * the method names. The wipe test installs an observer that adds up its findings in globals, which
 * therefore have to be reset before each use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "arkiv/creation.hpp"
#include "codecs/secure.hpp"

using namespace arkiv;

namespace {

// Remembers whether a wiped buffer held only zeros over all of its bytes.
size_t g_wiped_bytes = 0;
bool g_wiped_clean = true;
// Reads the buffer during the call, so it must still be allocated then. One nonzero byte keeps the
// flag false until it is reset.
void watch_wipe(const void* data, size_t bytes) {
    g_wiped_bytes += bytes;
    for (size_t i = 0; i < bytes; ++i) g_wiped_clean &= static_cast<const uint8_t*>(data)[i] == 0;
}

}  // namespace

TEST(CreateOptions, CloneIsDeepAndThePasswordIsWipedOverItsCapacity) {
    std::optional<CreateOptions> clone;
    {
        // The inner scope destroys the options, and with them the password, while the observer is
        // installed; the clone outlives it.
        CreateOptions options;
        options.store_masks = {"*.jpg"};
        options.comment = "note";
        options.sfx_module = "/opt/zarnik-sfx";
        codecs::SecureBytes secret = codecs::secure_bytes("hunter2");
        secret.reserve(64);
        options.password = Password(std::move(secret));
        clone = options.clone();
        options.store_masks[0] = "*.png";
        options.comment->assign("changed");
        g_wiped_bytes = 0;
        g_wiped_clean = true;
        // Installed only after the password was moved and cloned, so wipes from those steps are
        // not counted.
        codecs::set_wipe_observer(watch_wipe);
    }
    // Removed before the clone's own password is destroyed.
    codecs::set_wipe_observer(nullptr);
    EXPECT_GE(g_wiped_bytes, 64u);  // the reserved capacity, not only the 7 bytes in use
    EXPECT_TRUE(g_wiped_clean);
    EXPECT_EQ(clone->store_masks, std::vector<std::string>{"*.jpg"});
    EXPECT_EQ(*clone->comment, "note");
    EXPECT_EQ(clone->password->view(), "hunter2");

}

TEST(CreateOptions, VolumeSizeZeroIsNone) {
    CreateOptions options;
    EXPECT_FALSE(options.volumes());
    options.volume_size = 0;
    EXPECT_FALSE(options.volumes());
    options.volume_size = 10;
    EXPECT_EQ(options.volumes(), 10u);
}

TEST(Method, NamesInAnyCase) {
    EXPECT_EQ(method_name(Method::Lzma2), "Lzma2");
    EXPECT_EQ(method_name(Method::Automatic), "Automatic");
    EXPECT_EQ(method_from_name("deflate64"), Method::Deflate64);
    EXPECT_EQ(method_from_name("RAR5"), Method::Rar5);
    // Automatic has a name to show, but that name is not accepted as input.
    EXPECT_EQ(method_from_name("automatic"), std::nullopt);
    EXPECT_EQ(method_from_name("lz"), std::nullopt);
}

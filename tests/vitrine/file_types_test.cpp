// The File types page's tables and its reading and setting of default applications, against a
// store in memory.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fake_default_apps.hpp"
#include "testkit.hpp"
#include "vitrine/dialogs/file_types.hpp"

using namespace vitrine::dialogs;

namespace {

size_t index_of(std::string_view extension) {
    for (size_t i = 0; i < FILE_TYPE_COUNT; ++i)
        if (FILE_TYPE_EXTENSIONS[i] == extension) return i;
    return FILE_TYPE_COUNT;
}

const FileKind& kind_labelled(std::string_view label) {
    for (const FileTypeGroup& group : FILE_TYPE_GROUPS)
        for (const FileKind& kind : group.kinds)
            if (kind.label == label) return kind;
    throw std::runtime_error("no kind " + std::string(label));
}

// A state read from the store, as the page's first drawing makes it.
FileTypesState read_state(FakeDefaultApps& store) {
    FileTypesState state;
    ensure_read(state, store);
    return state;
}

}  // namespace

TEST(FileTypes, EveryExtensionHasOneKindAndARecordWithADesktopType) {
    std::map<std::string_view, int> kinds_of;
    size_t kinds = 0;
    for (const FileTypeGroup& group : FILE_TYPE_GROUPS) {
        kinds += group.kinds.size();
        for (const FileKind& kind : group.kinds)
            for (std::string_view extension : kind.extensions) ++kinds_of[extension];
    }
    EXPECT_EQ(FILE_TYPE_GROUPS.size(), 3u);
    EXPECT_EQ(kinds, 26u);
    EXPECT_EQ(ARCHIVE_TYPES.size(), 50u);
    EXPECT_EQ(kinds_of.size(), FILE_TYPE_COUNT);
    for (std::string_view extension : FILE_TYPE_EXTENSIONS) {
        EXPECT_EQ(kinds_of[extension], 1) << extension;
        const ArchiveType* type = archive_type_for(extension);
        ASSERT_NE(type, nullptr) << extension;
        EXPECT_TRUE(desktop_type(*type).starts_with("application/")) << type->identifier;
    }
    size_t without_mime = 0;
    for (const ArchiveType& type : ARCHIVE_TYPES) without_mime += !type.mime_type;
    EXPECT_EQ(without_mime, 11u);
    // Looked up as a file name's extension may come.
    ASSERT_NE(archive_type_for("..TGZ"), nullptr);
    EXPECT_EQ(archive_type_for("..TGZ")->identifier, "org.gnu.gnu-zip-tar-archive");
    EXPECT_EQ(archive_type_for("docx"), nullptr);
    EXPECT_EQ(desktop_type(*archive_type_for("bz2")), "application/x-bzip");
}

TEST(FileTypes, CommonThenApplySetsTwentyIdentifiersThroughEighteenMimeTypes) {
    FakeDefaultApps store;
    FileTypesState state = read_state(store);
    EXPECT_EQ(pending_changes(state), 0u);
    tick_common(state);
    EXPECT_EQ(pending_changes(state), 28u);
    EXPECT_EQ(types_to_apply(state).size(), 20u);
    apply_file_types(state, store);
    EXPECT_EQ(store.set_calls.size(), 18u);
    EXPECT_EQ(std::set<std::string>(store.set_calls.begin(), store.set_calls.end()).size(), 18u);
    EXPECT_FALSE(state.message);
    EXPECT_EQ(pending_changes(state), 0u);
    for (std::string_view extension : group_extensions(FILE_TYPE_GROUPS[0]))
        EXPECT_TRUE(state.current[index_of(extension)]) << extension;
    EXPECT_FALSE(state.current[index_of("cab")]);
    // pax shares application/x-tar with tar: the desktop has one default for both.
    EXPECT_TRUE(state.current[index_of("pax")]);
}

TEST(FileTypes, SquashFsAloneMakesTheSixDiskExtensionsOurs) {
    FakeDefaultApps store;
    FileTypesState state = read_state(store);
    set_ticks(state, kind_labelled("SquashFS").extensions, true);
    apply_file_types(state, store);
    EXPECT_EQ(store.set_calls, std::vector<std::string>{"application/x-qemu-disk"});
    for (std::string_view extension : {"vhd", "vhdx", "vmdk", "vdi", "qcow2", "squashfs"})
        EXPECT_TRUE(state.current[index_of(extension)]) << extension;
    // The virtual disks became ours without being ticked: nothing is left pending.
    EXPECT_EQ(pending_changes(state), 0u);
}

TEST(FileTypes, ApplyWithNothingTickedCallsNoSetter) {
    FakeDefaultApps store;
    store.known = false;
    FileTypesState state = read_state(store);
    state.message = "an earlier failure";
    apply_file_types(state, store);
    EXPECT_TRUE(store.set_calls.empty());
    EXPECT_FALSE(state.message);
}

TEST(FileTypes, ApplyFailures) {
    {  // The desktop does not know the program: nothing is set.
        FakeDefaultApps store;
        store.known = false;
        FileTypesState state = read_state(store);
        tick_all(state);
        apply_file_types(state, store);
        EXPECT_TRUE(store.set_calls.empty());
        EXPECT_EQ(state.message, "com.velmora.zarnik.desktop is not installed");
        EXPECT_EQ(pending_changes(state), 68u);  // ticks stay as the user left them
    }
    {  // Refused types do not stop the rest; the last refusal is shown.
        FakeDefaultApps store;
        store.refused = {"application/vnd.rar", "application/x-xz"};
        FileTypesState state = read_state(store);
        tick_common(state);
        apply_file_types(state, store);
        EXPECT_EQ(store.set_calls.size(), 18u);
        EXPECT_EQ(state.message,
                  "Setting the default application for application/x-xz failed: refused application/x-xz");
        EXPECT_EQ(pending_changes(state), 2u);
    }
}

// An extension that is ours and unticked is no pending change: Apply could not undo it, and counting
// it would keep Apply enabled for ever. Its box says so.
TEST(FileTypes, UntickingAnExtensionThatIsOursIsNoPendingChange) {
    FakeDefaultApps store;
    store.ours = {"application/x-arj"};
    FileTypesState state = read_state(store);
    const FileKind& arj = kind_labelled("ARJ");
    EXPECT_TRUE(ticks_of(state, arj.extensions).all);
    EXPECT_FALSE(keeps_unticked_default(state, arj.extensions));
    set_ticks(state, arj.extensions, false);
    EXPECT_EQ(pending_changes(state), 0u);
    EXPECT_TRUE(keeps_unticked_default(state, arj.extensions));
    set_ticks(state, kind_labelled("ACE").extensions, true);
    EXPECT_EQ(pending_changes(state), 1u);
    set_ticks(state, kind_labelled("ACE").extensions, false);
    EXPECT_EQ(pending_changes(state), 0u);
}

TEST(FileTypes, DefaultsAreReadOnceAndAgainAfterApply) {
    FakeDefaultApps store;
    store.ours = {"application/x-7z-compressed"};
    FileTypesState state = read_state(store);
    int reads = store.reads;
    EXPECT_EQ(reads, 68);
    EXPECT_TRUE(state.checked[index_of("7z")]);
    store.ours.insert("application/vnd.rar");  // changed by another program: not seen
    ensure_read(state, store);
    EXPECT_EQ(store.reads, reads);
    EXPECT_FALSE(state.current[index_of("rar")]);
}

TEST(FileTypes, GroupAndKindTicks) {
    FakeDefaultApps store;
    FileTypesState state = read_state(store);
    const FileTypeGroup& other = FILE_TYPE_GROUPS[1];
    std::vector<std::string_view> all = group_extensions(other);
    set_ticks(state, kind_labelled("LZH").extensions, true);
    Ticks ticks = ticks_of(state, all);
    EXPECT_FALSE(ticks.all);
    EXPECT_TRUE(ticks.some);
    set_ticks(state, all, true);  // a click on the mixed group box ticks the whole group
    ticks = ticks_of(state, all);
    EXPECT_TRUE(ticks.all);
    EXPECT_FALSE(ticks.some);
    tick_none(state);
    EXPECT_FALSE(ticks_of(state, all).some);
    EXPECT_EQ(pending_changes(state), 0u);
}

TEST(FileTypes, ExtensionTextsAndTheirHover) {
    const FileKind& arj = kind_labelled("ARJ");
    EXPECT_EQ(extensions_text(arj.extensions), ".arj");
    EXPECT_FALSE(extensions_hover(arj.extensions));
    EXPECT_EQ(extensions_text(kind_labelled("ZIP").extensions), ".zip, .zipx");
    EXPECT_FALSE(extensions_hover(kind_labelled("ZIP").extensions));
    const FileKind& packages = kind_labelled("Packages");
    EXPECT_EQ(extensions_text(packages.extensions), ".rpm, .jar, \xE2\x80\xA6");
    EXPECT_EQ(extensions_hover(packages.extensions), ".rpm, .jar, .war, .ipa, .apk, .appx, .xpi, .xip");
}

// The desktop accepts a default only for a type the program's desktop entry declares.
TEST(FileTypes, DesktopEntryDeclaresEveryType) {
    auto bytes = testkit::read_file(testkit::repo_fixture("../../packaging/linux/com.velmora.zarnik.desktop"));
    std::string entry(bytes.begin(), bytes.end());
    size_t at = entry.find("\nMimeType=");
    ASSERT_NE(at, std::string::npos);
    std::string line = entry.substr(at + 10, entry.find('\n', at + 1) - at - 10);
    std::set<std::string> declared;
    for (size_t start = 0; start < line.size();) {
        size_t end = line.find(';', start);
        if (end == std::string::npos) end = line.size();
        declared.insert(line.substr(start, end - start));
        start = end + 1;
    }
    for (const ArchiveType& type : ARCHIVE_TYPES)
        EXPECT_TRUE(declared.contains(std::string(desktop_type(type)))) << desktop_type(type);
}

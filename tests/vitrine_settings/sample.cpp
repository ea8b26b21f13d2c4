/*
 * Builds a Settings record far from the defaults and holds two TOML texts, one for a default
 * record and one for this record. The record and FULL_DOCUMENT state the same values twice by
 * hand, so a change to one needs the same change in the other. Both texts put the root keys before
 * the tables, because in TOML a key after a table header belongs to that table. That is why filled
 * lists of records stand at the end, while empty ones are written as [] among the root keys.
 */
#include "sample.hpp"

namespace settings_test {

using namespace vitrine::settings;

Settings full_settings() {
    Settings s;
    s.theme = Theme::Dark;
    // Designated initialisers must follow the order in which the fields are declared.
    // threads_per_job and memory_limit have no line in DEFAULT_DOCUMENT, so only a record like
    // this one shows them written.
    s.jobs = {.max_parallel = 4, .threads_per_job = 3, .sequential = true, .memory_limit = 536870912, .low_priority = true};
    // From here to integration the values go in by position, in the order of the keys in the
    // matching table. Reordering fields of the same type would compile and silently swap values.
    s.extract = {OverwriteMode::Rename, FolderMode::Never, false, true, 5};
    s.compress = {arkiv::Format::SevenZip, 9, false, true, true};
    s.view = {false, false, true, true, true};
    s.integration = {false, false};
    s.recent = {"/home/u/a.zip", "/home/u/b \"q\".7z"};
    s.favorites = {"/home/u"};
    // The second label mixes three cases: a tab and a backslash, which the document writes as
    // escapes, and a two-byte UTF-8 letter, which it holds as it is.
    s.saved_passwords = {{"pw-1-2", "Work"}, {"pw-3-4", "Home\t\xc3\xbc\\"}};
    Profile fast;
    fast.name = "Fast";
    fast.format = arkiv::Format::Rar;
    fast.level = 1;
    fast.method = CompressionMethod::Lzma2;
    fast.dictionary = 67108864;
    fast.solid = false;
    fast.solid_block = 1048576;
    fast.threads = 8;
    fast.volume = "700";
    fast.volume_unit = VolumeUnit::Gb;
    fast.encrypt_names = fast.zip_legacy = fast.delete_after = fast.test_after = fast.recovery = true;
    fast.update_mode = UpdateMode::Sync;
    fast.delete_mode = DeleteMode::Permanent;
    fast.recovery_percent = 10;
    fast.sfx = fast.lock = fast.separate = fast.store_uncompressed = fast.quick_open = fast.file_refs = true;
    fast.exclude = "*.tmp;*.bak";
    fast.store_masks = "*.iso";
    fast.path_mode = StoredPaths::None;
    fast.archive_time = ArchiveTime::LatestFile;
    fast.when_done = WhenDone::OpenFolder;
    Profile plain;
    // Only the name is set, so this profile shows the defaults in the document; method, dictionary
    // and solid_block are unset there and get no line.
    plain.name = "Plain";
    s.add_profiles = {fast, plain};
    s.default_add_profile = "Fast";
    s.temp_dir = "/tmp/zk";
    return s;
}

const char* const DEFAULT_DOCUMENT = R"(theme = "System"
recent = []
favorites = []
destinations = []
saved_passwords = []
add_profiles = []

[jobs]
max_parallel = 2
sequential = false
low_priority = false

[extract]
overwrite = "Ask"
folder = "Smart"
open_after = true
keep_broken = false
shrink_keep_free = 1073741824

[compress]
format = "Zip"
level = 5
solid = true
encrypt_headers = false
delete_after = false

[view]
tree = true
preview = true
grid = false
show_hidden = false
details = false

[integration]
cascaded = true
menu_icons = true
)";

const char* const FULL_DOCUMENT = R"(theme = "Dark"
recent = [
    "/home/u/a.zip",
    "/home/u/b \"q\".7z",
]
favorites = ["/home/u"]
destinations = []
default_add_profile = "Fast"
temp_dir = "/tmp/zk"

[jobs]
max_parallel = 4
threads_per_job = 3
sequential = true
memory_limit = 536870912
low_priority = true

[extract]
overwrite = "Rename"
folder = "Never"
open_after = false
keep_broken = true
shrink_keep_free = 5

[compress]
format = "SevenZip"
level = 9
solid = false
encrypt_headers = true
delete_after = true

[view]
tree = false
preview = false
grid = true
show_hidden = true
details = true

[integration]
cascaded = false
menu_icons = false

[[saved_passwords]]
id = "pw-1-2"
label = "Work"

[[saved_passwords]]
id = "pw-3-4"
label = "Home\t)"
                                   "\xc3\xbc"
                                   R"(\\"

[[add_profiles]]
name = "Fast"
format = "Rar"
level = 1
method = "Lzma2"
dictionary = 67108864
solid = false
solid_block = 1048576
threads = 8
volume = "700"
volume_unit = "Gb"
encrypt_names = true
zip_legacy = true
update_mode = "Sync"
delete_after = true
delete_mode = "Permanent"
test_after = true
recovery = true
recovery_percent = 10
sfx = true
lock = true
separate = true
exclude = "*.tmp;*.bak"
store_uncompressed = true
store_masks = "*.iso"
quick_open = true
file_refs = true
path_mode = "None"
archive_time = "LatestFile"
when_done = "OpenFolder"

[[add_profiles]]
name = "Plain"
format = "Zip"
level = 5
solid = true
threads = 0
volume = ""
volume_unit = "Mb"
encrypt_names = false
zip_legacy = false
update_mode = "AddReplace"
delete_after = false
delete_mode = "RecycleBin"
test_after = false
recovery = false
recovery_percent = 3
sfx = false
lock = false
separate = false
exclude = ""
store_uncompressed = false
store_masks = "*.7z; *.rar; *.zip; *.gz; *.tgz; *.bz2; *.xz; *.zst; *.jpg; *.jpeg; *.png; *.gif; *.webp; *.heic; *.mp3; *.aac; *.ogg; *.flac; *.mp4; *.mkv; *.mov; *.avi; *.webm"
quick_open = false
file_refs = false
path_mode = "Relative"
archive_time = "Current"
when_done = "Nothing"
)";

}  // namespace settings_test

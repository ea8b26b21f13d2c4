/*
 * Drives a whole run: find the archive, read its table of entries, then either print the list or
 * choose a destination, confirm and extract. ZIP and 7z take separate paths below read_entries and
 * extract_all, but both give the same EntryInfo and Counters. Errors from either container pass
 * through classify_error, so that run can recognise a password failure and ask again. The archive
 * is opened anew for the listing and for each extraction attempt, so no reader state carries over
 * between tries.
 */
#include "run.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "codecs/control_chars.hpp"
#include "codecs/utf8.hpp"
#include "containers/sevenz/archive.hpp"
#include "containers/zip/names.hpp"
#include "paths.hpp"
#include "prompt.hpp"

namespace sfx {

using codecs::io::IoError;
using codecs::io::IoKind;

namespace {

// Listed names carry no final slash, because format_list adds one for folders.
std::string strip_trailing_slashes(std::string name) {
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

// Works on the stored name: sanitize_path drops a trailing separator, so the sanitized path can no
// longer tell a folder from a file.
bool stored_as_folder(std::span<const uint8_t> name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// No password gives empty bytes here. Callers pass a null pointer in that case, which keeps "none"
// distinct from an empty password.
codecs::SecureBytes sevenz_password(const std::optional<codecs::SecureBytes>& password) {
    if (!password) return {};
    return containers::sevenz::password_form(*password);
}

Result<containers::sevenz::Database> read_7z(codecs::io::SeekReader& reader, const codecs::SecureBytes* password) {
    containers::sevenz::DecodeOptions opts;
    opts.password = password;
    auto db = containers::sevenz::read_archive(reader, opts);
    if (!db) return std::unexpected(classify_error(db.error()));
    return std::move(*db);
}

// Reads an entry's data to its end and drops it, so the rest of its block decodes.
codecs::io::IoResult<void> drain(codecs::io::Reader& data) {
    codecs::io::CountingWriter sink;
    auto r = codecs::io::copy_all(data, sink);
    if (!r) return std::unexpected(r.error());
    return {};
}

// What one 7z extraction attempt carries through the walk.
struct SevenZAttempt {
    std::string dest;
    OwnFile own;
    Counters counters;
    // Step::Stop carries no error of its own, so the message naming the target waits here for
    // extract_7z.
    std::optional<Error> kept_failure;
};

// Gives Stop when a file could not be written (the failure is kept), an I/O error to end the walk.
codecs::io::IoResult<containers::sevenz::Step> extract_entry(SevenZAttempt& at, const containers::sevenz::Entry& entry,
                                                             codecs::io::Reader& data) {
    using containers::sevenz::Step;
    auto safe = sanitize_path(entry.name);
    if (!safe) {
        ++at.counters.skipped;
        if (auto r = drain(data); !r) return std::unexpected(r.error());
        return Step::Continue;
    }
    std::string target = join(at.dest, *safe);
    if (entry.folder) {
        if (auto r = create_folders(target); !r) return std::unexpected(r.error());
        ++at.counters.folders;
        return Step::Continue;
    }
    // Bit 0x8000 says that the upper 16 bits hold a Unix mode. For 0x81A48000 these are 0x81A4,
    // octal 0100644, of which write_file keeps 0644. Missing attributes count as 0, so no mode is
    // set.
    uint32_t attrs = entry.attributes.value_or(0);
    if (auto r = write_file(target, data, (attrs & 0x8000) != 0, attrs >> 16, at.own); !r) {
        at.kept_failure = Error::message(target + ": " + r.error().display());
        return Step::Stop;
    }
    ++at.counters.files;
    return Step::Continue;
}

// Extracts in two passes that share visit and its counters: first the blocks holding data, then
// the entries without data. pw has to outlive both passes, since opts points into it.
Result<Counters> extract_7z(const Located& located, const std::string& own_path, const std::string& dest,
                            const std::optional<codecs::SecureBytes>& password) {
    auto reader = OffsetReader::open(own_path, located.start);
    if (!reader) return std::unexpected(Error::from_io(reader.error()));
    codecs::SecureBytes pw = sevenz_password(password);
    auto db = read_7z(**reader, password ? &pw : nullptr);
    if (!db) return std::unexpected(db.error());

    SevenZAttempt at{dest, identify_own_file(own_path), {}, std::nullopt};
    containers::sevenz::DecodeOptions opts;
    opts.password = password ? &pw : nullptr;
    bool stopped = false;
    auto visit = [&](uint32_t index, codecs::io::Reader& data) -> containers::sevenz::Result<containers::sevenz::Step> {
        auto step = extract_entry(at, db->entries[index], data);
        if (!step) return std::unexpected(containers::sevenz::Error::io(step.error()));
        if (*step == containers::sevenz::Step::Stop) stopped = true;
        return *step;
    };
    for (uint32_t b = 0; b < db->blocks.size() && !stopped; ++b) {
        auto r = containers::sevenz::decode_block(**reader, *db, b, opts, visit);
        // Looked at before r, so that the message with the target's path wins whatever
        // decode_block returns after a Stop.
        if (at.kept_failure) return std::unexpected(*at.kept_failure);
        if (!r) return std::unexpected(classify_error(r.error()));
    }
    // Folders and empty files have no data in a block, so the first pass does not reach them. The
    // empty reader makes write_file create a file of length zero. Anti items, which in 7z stand
    // for a deletion, are passed over and not counted.
    codecs::io::MemoryReader nothing({});
    for (uint32_t i = 0; i < db->entries.size() && !stopped; ++i) {
        if (db->entries[i].has_data || db->entries[i].anti) continue;
        auto r = visit(i, nothing);
        if (at.kept_failure) return std::unexpected(*at.kept_failure);
        if (!r) return std::unexpected(classify_error(r.error()));
    }
    return at.counters;
}

// Goes through the entries in archive order. Name and mode are tested before open_file, so a
// skipped entry needs no password and is never decoded.
Result<Counters> extract_zip(const std::string& own_path, const std::string& dest,
                             const std::optional<codecs::SecureBytes>& password) {
    auto zip = open_zip(own_path);
    if (!zip) return std::unexpected(zip.error());
    OwnFile own = identify_own_file(own_path);
    Counters c;
    for (size_t i = 0; i < zip->file_count(); ++i) {
        auto header = zip->file(i);
        auto name = containers::zip::decode_name(header.name());
        auto safe = sanitize_path(name);
        if (!safe) {
            ++c.skipped;
            continue;
        }
        auto mode = header.unix_mode();
        // Both bits of 0xA000 have to be set, which marks a symbolic link: 0xA1FF (octal 0120777)
        // matches, while a regular file's 0x81A4 leaves 0x8000 and a folder's 0x41ED leaves 0.
        if (mode && (*mode & 0xA000) == 0xA000) {
            ++c.skipped;  // no link is ever created
            continue;
        }
        std::string target = join(dest, *safe);
        if (stored_as_folder(header.name())) {
            if (auto r = create_folders(target); !r) return std::unexpected(Error::from_io(r.error()));
            ++c.folders;
            continue;
        }
        auto data = zip->open_file(i, password ? &*password : nullptr);
        if (!data) return std::unexpected(classify_error(data.error()));
        // Failures of decoding the entry and of writing the target come back through this one
        // result, so the error's kind has to tell them apart.
        if (auto r = write_file(target, **data, mode.has_value(), mode.value_or(0), own); !r) {
            // A wrong password that passed ZipCrypto's check byte shows up as a checksum failure of the
            // decrypted data; past the AES verifier such a failure is damage.
            if (r.error().kind() == IoKind::InvalidData && header.encrypted() && !zip->checks_password(i))
                return std::unexpected(Error::wrong_password());
            return std::unexpected(Error::message(target + ": " + r.error().display()));
        }
        ++c.files;
    }
    return c;
}

std::string shown_path(const std::string& p) { return codecs::utf8_lossy(p); }

}  // namespace

// Reads names and sizes without extracting. A 7z archive may need the password already at this
// point, when its header is encrypted; run then asks and calls this again.
Result<std::vector<EntryInfo>> read_entries(const Located& located, const std::string& own_path,
                                            const std::optional<codecs::SecureBytes>& password) {
    std::vector<EntryInfo> out;
    if (located.kind == Located::Kind::Zip) {
        auto zip = open_zip(own_path);
        if (!zip) return std::unexpected(zip.error());
        out.reserve(zip->file_count());
        for (size_t i = 0; i < zip->file_count(); ++i) {
            auto h = zip->file(i);
            out.push_back({strip_trailing_slashes(containers::zip::decode_name(h.name())), h.uncompressed_size(),
                           stored_as_folder(h.name()), h.encrypted()});
        }
        return out;
    }
    auto reader = OffsetReader::open(own_path, located.start);
    if (!reader) return std::unexpected(Error::from_io(reader.error()));
    codecs::SecureBytes pw = sevenz_password(password);
    auto db = read_7z(**reader, password ? &pw : nullptr);
    if (!db) return std::unexpected(db.error());
    // The encrypted flag is always false for 7z, so the list shows no "*" for these entries and
    // run does not ask for a password ahead of extraction. A missing one shows up as an error
    // instead.
    for (const auto& e : db->entries) out.push_back({strip_trailing_slashes(e.name), e.size, e.folder, false});
    return out;
}

// Sizes are right-aligned in 14 columns, followed by a three-character mark: an encrypted file of
// 1234 bytes gives ten spaces, "1234", " * " and the name. A folder leaves the size blank.
// Escaping is the caller's choice, so that output to a pipe or file keeps the names as they are.
std::string format_list(const std::vector<EntryInfo>& entries, bool escape_controls) {
    std::string out;
    for (const auto& e : entries) {
        char size[32];
        if (e.is_folder) std::snprintf(size, sizeof size, "%14s", "");
        else std::snprintf(size, sizeof size, "%14llu", static_cast<unsigned long long>(e.size));
        out += size;
        out += e.encrypted ? " * " : "   ";
        out += escape_controls ? codecs::escape_control_chars(e.name) : e.name;
        if (e.is_folder) out += '/';
        out += '\n';
    }
    return out;
}

// An explicit destination wins. Otherwise, for /tmp/pack.sfx, entries "a/x" and "a/y" share the
// top component "a" and go straight into /tmp, while "a/x" and "b" go into /tmp/pack to keep them
// together.
std::string choose_destination(const std::optional<std::string>& dest, const std::string& own_path,
                               const std::vector<EntryInfo>& entries) {
    if (dest) return *dest;
    std::filesystem::path own(own_path);
    std::string base = own.has_parent_path() ? own.parent_path().string() : std::string();
    std::optional<std::string> top;
    bool shared = true;
    for (const auto& e : entries) {
        auto safe = sanitize_path(e.name);
        // Names that extraction will skip have no say in the choice. If no usable name is left,
        // top stays empty and the named folder is used.
        if (!safe) continue;
        std::string first = first_component(*safe);
        if (!top) top = first;
        else if (*top != first) shared = false;
    }
    // base may be empty when the program's path has no parent; create_folders and join both accept
    // that as the current directory.
    if (top && shared) return base;
    std::string name = own.filename().string();
    std::string stem;
    if (name.empty()) {
        stem = "extracted";
    } else {
        auto dot = name.rfind('.');
        // A dot in first place does not start an extension, so ".sfx" keeps its whole name and
        // becomes ".sfx-extracted". Just the last extension goes: "pack.tar.sfx" gives "pack.tar".
        stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
        // A program without an extension would make its own path the folder, which cannot be
        // created: use a sibling folder named after it instead.
        if (stem == name) stem += "-extracted";
    }
    return base.empty() ? stem : (std::filesystem::path(base) / stem).string();
}

Result<Counters> extract_all(const Located& located, const std::string& own_path, const std::string& dest,
                             const std::optional<codecs::SecureBytes>& password) {
    // Done before the formats split, so the destination exists even when the archive holds no
    // entries.
    if (auto r = create_folders(dest); !r) return std::unexpected(Error::from_io(r.error()));
    if (located.kind == Located::Kind::Zip) return extract_zip(own_path, dest, password);
    return extract_7z(located, own_path, dest, password);
}

Result<void> run(const std::string& own_path, const Options& options, bool interactive) {
    auto located = locate_archive(own_path);
    if (!located) return std::unexpected(located.error());
    std::optional<codecs::SecureBytes> password;
    if (options.password) password = codecs::secure_bytes(*options.password);
    // Shared by the listing loop and the extraction loop: two prompts used up on the listing leave
    // one for extraction.
    int tries = 0;

    Result<std::vector<EntryInfo>> table = read_entries(*located, own_path, password);
    // A wrong password from the command line also leads here. Without a terminal, or with --yes,
    // the error is returned at once instead of waiting for an answer.
    while (!table && table.error().is_password() && interactive && tries < 3) {
        auto answer = prompt("Password: ", true);
        if (!answer) return std::unexpected(answer.error());
        password = std::move(*answer);
        ++tries;
        table = read_entries(*located, own_path, password);
    }
    if (!table) return std::unexpected(table.error());

    // Listing ends before the destination, the confirmation and the check for encrypted entries,
    // so a ZIP with encrypted data is listed without a password.
    if (options.list) {
        std::string list = format_list(*table, ::isatty(STDOUT_FILENO) == 1);
        std::fwrite(list.data(), 1, list.size(), stdout);
        return {};
    }
    std::string dest = choose_destination(options.dest, own_path, *table);
    if (interactive) {
        uint64_t files = 0, bytes = 0;
        for (const auto& e : *table) {
            if (!e.is_folder) ++files;
            bytes += e.size;
        }
        std::string question = "Extract " + std::to_string(files) + " file(s), " + std::to_string(bytes) + " bytes, to " +
                               shown_path(dest) + "?\nExisting files will be replaced. [Y/n] ";
        auto answer = prompt(question, false);
        if (!answer) return std::unexpected(answer.error());
        std::string a(answer->begin(), answer->end());
        while (!a.empty() && std::isspace(static_cast<unsigned char>(a.back()))) a.pop_back();
        // Spaces around the answer are dropped at both ends, so " y " counts as "y" and a blank
        // line takes the default, yes. Other spellings such as "YES" cancel, which the caller sees
        // as an error.
        size_t lead = 0;
        while (lead < a.size() && std::isspace(static_cast<unsigned char>(a[lead]))) ++lead;
        a.erase(0, lead);
        if (!(a.empty() || a == "y" || a == "Y" || a == "yes" || a == "Yes")) return std::unexpected(Error::message("cancelled"));
    }
    // Asks before extraction starts; otherwise the unencrypted entries ahead of the first
    // encrypted one would be written before the run failed. This prompt does not add to tries, so
    // three more can follow it.
    bool any_encrypted = false;
    for (const auto& e : *table) any_encrypted = any_encrypted || e.encrypted;
    if (!password && any_encrypted) {
        if (!interactive) return std::unexpected(Error::need_password());
        auto answer = prompt("Password: ", true);
        if (!answer) return std::unexpected(answer.error());
        password = std::move(*answer);
    }
    // Each attempt extracts everything from the start, replacing files that the previous one
    // wrote, and its counters begin at zero. Failures other than a password error end the run at
    // once.
    for (;;) {
        auto counters = extract_all(*located, own_path, dest, password);
        if (counters) {
            std::printf("Extracted %llu file(s) and %llu folder(s) to %s\n", static_cast<unsigned long long>(counters->files),
                        static_cast<unsigned long long>(counters->folders), shown_path(dest).c_str());
            if (counters->skipped)
                std::printf("Skipped %llu entr(ies) with unsafe paths or links\n",
                            static_cast<unsigned long long>(counters->skipped));
            return {};
        }
        if (!(counters.error().is_password() && interactive && tries < 3)) return std::unexpected(counters.error());
        auto answer = prompt("Wrong password. Password: ", true);
        if (!answer) return std::unexpected(answer.error());
        password = std::move(*answer);
        ++tries;
    }
}

}  // namespace sfx

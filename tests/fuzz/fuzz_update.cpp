// The ZIP, 7z and tar updates over arbitrary bytes: the first byte picks the format, the rest is the
// archive, which gets its first entry deleted and its second renamed to a long name. The reader
// accepting the bytes is not enough: the updates read headers and data of their own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "arkiv/update/update.hpp"
#include "codecs/io.hpp"
#include "fuzz_target.hpp"

namespace {

// A private folder for the archive and the updates' temporary files, removed at exit.
struct WorkFolder {
    std::filesystem::path path;
    WorkFolder() {
        char pattern[] = "/tmp/fuzz_update_XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) path = made;
    }
    ~WorkFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path& work_folder() {
    static const WorkFolder folder;
    return folder.path;
}

}  // namespace

FUZZ_TARGET(fuzz_update) {
    if (size < 1 || work_folder().empty()) return 0;
    static const arkiv::Format formats[] = {arkiv::Format::Zip, arkiv::Format::SevenZip, arkiv::Format::Tar};
    const arkiv::Format format = formats[data[0] % 3];
    const std::filesystem::path archive = work_folder() / "archive";
    {
        auto file = codecs::io::File::create(archive.string(), 0600);
        if (!file || !file->write_all({data + 1, size - 1})) return 0;
    }
    std::vector<arkiv::update::UpdateOp> changes{arkiv::update::DeleteEntry{0},
                                                 arkiv::update::RenameEntry{1, std::string(300, 'n') + "/\xc3\xa9"}};
    arkiv::CreateOptions options;
    options.format = uint8_t(format);
    options.threads = 1;
    auto ctx = arkiv::OpContext::create();
    ctx.memory_limit = 64u << 20;
    (void)arkiv::update::update_archive(archive, std::move(changes), std::move(options), ctx);
    std::filesystem::remove(archive);
    return 0;
}

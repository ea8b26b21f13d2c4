// The update commands: add ARCHIVE INPUT..., delete ARCHIVE NAME..., rename ARCHIVE OLD NEW, with the
// create command's options. Names select an entry and, for a folder, everything under it.
#include <cstdio>
#include <string>
#include <vector>

#include "arkiv/archive.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/update/update.hpp"
#include "commands.hpp"
#include "create_command.hpp"

namespace arkiv_tool {
namespace {

std::string trimmed(std::string_view name) { return arkiv::update::trim_slashes(name); }

// The entry named `name` or lying under it.
bool under(std::string_view entry, std::string_view name) {
    return entry == name || (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '/');
}

}  // namespace

int cmd_update(const std::vector<std::string>& args) {
    auto request = parse_create(args);
    if (!request) {
        std::fprintf(stderr, "arkiv-tool: %s\nusage: arkiv-tool add ARCHIVE INPUT... | delete ARCHIVE NAME... | "
                             "rename ARCHIVE OLD NEW [create options]\n",
                     request.error().c_str());
        return 2;
    }
    auto& r = *request;
    const std::string& command = args[0];
    if (command == "rename" && r.inputs.size() != 2) {
        std::fprintf(stderr, "arkiv-tool: rename takes ARCHIVE OLD NEW\n");
        return 2;
    }
    auto ctx = request_context(r);
    // The password given opens the archive (an encrypted 7z header) as well as encrypting new data.
    if (r.options.password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(*r.options.password);
    std::vector<arkiv::update::UpdateOp> changes;
    {
        // The archive's own format decides the updater, unless --format names one.
        auto listing_ctx = arkiv::OpContext::create();
        if (r.options.password) listing_ctx.prompter = std::make_shared<arkiv::PresetPassword>(*r.options.password);
        auto archive = arkiv::open(r.out, listing_ctx);
        if (!archive) return report(archive.error());
        if (!r.format_word) r.options.format = uint8_t(archive->format);
        const auto entries = archive->backend->entries();
        if (command == "add") {
            auto gathered = arkiv::create::gather_inputs(r.inputs);
            if (!gathered) return report(gathered.error());
            for (auto& item : gathered->items) changes.push_back(arkiv::update::AddItem{std::move(item)});
        } else if (command == "delete") {
            for (const auto& e : entries)
                for (const auto& name : r.inputs)
                    if (under(e.name, trimmed(name.string()))) changes.push_back(arkiv::update::DeleteEntry{e.index});
        } else {
            const std::string from = trimmed(r.inputs[0].string()), to = trimmed(r.inputs[1].string());
            for (const auto& e : entries)
                if (under(e.name, from))
                    changes.push_back(arkiv::update::RenameEntry{e.index, to + e.name.substr(from.size())});
        }
    }
    auto summary = arkiv::update::update_archive(r.out, std::move(changes), std::move(r.options), ctx);
    if (!summary) return report(summary.error());
    std::printf("entries=%llu\tbytes=%llu\tsize=%llu\n", (unsigned long long)summary->entries,
                (unsigned long long)summary->bytes, (unsigned long long)summary->size);
    return 0;
}

}  // namespace arkiv_tool

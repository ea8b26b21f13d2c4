// Helpers of the RAR 1.5-4 suites: walks that collect every file's bytes, and the rarfile header
// dumps read back.
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "containers/rar/family.hpp"

namespace rar_v4_test {

inline std::string listed_name(const containers::rar::FileRecord& r) {
    std::string n(r.name.begin(), r.name.end());
    std::replace(n.begin(), n.end(), '\\', '/');
    return n;
}

inline bool is_symlink(const containers::rar::FileRecord& r) {
    return r.host && (*r.host == 3 || *r.host == 5) && (r.attributes & 0xF000) == 0xA000;
}

inline containers::rar::Options with_password(const char* password) {
    containers::rar::Options o;
    if (password) o.password = codecs::secure_bytes(password);
    return o;
}

// Every file's decoded bytes by listed name, through one walk; the walk's error text in *error.
inline std::map<std::string, std::vector<uint8_t>> extract_all(containers::rar::Archive& archive,
                                                               const containers::rar::Options& options,
                                                               std::string* error = nullptr) {
    std::map<std::string, std::shared_ptr<codecs::io::VectorWriter>> writers;
    auto r = archive.extract(options, [&](size_t, const containers::rar::FileRecord& rec)
                                          -> containers::rar::Result<containers::rar::Selection> {
        if (rec.directory) return containers::rar::Selection::skip();
        auto w = std::make_shared<codecs::io::VectorWriter>();
        writers[listed_name(rec)] = w;
        return containers::rar::Selection::extract(w);
    });
    if (!r && error) *error = r.error().display();
    std::map<std::string, std::vector<uint8_t>> out;
    for (auto& [name, w] : writers) out[name] = w->bytes;
    return out;
}

struct DumpedFile {
    std::string name;
    std::optional<uint32_t> crc;
};

// FILE entries of a rarfile .exp dump: "name=..." and "crc=0x...".
inline std::vector<DumpedFile> dumped_files(const std::string& path) {
    std::ifstream in(path);
    std::vector<DumpedFile> out;
    std::string line;
    bool in_file = false;
    while (std::getline(in, line)) {
        if (line.rfind("FILE:", 0) == 0) {
            out.push_back({});
            in_file = true;
            continue;
        }
        if (!in_file) continue;
        auto pos = line.find_first_not_of(' ');
        if (pos == std::string::npos) continue;
        std::string body = line.substr(pos);
        if (body.rfind("name=", 0) == 0) out.back().name = body.substr(5);
        if (body.rfind("crc=0x", 0) == 0) out.back().crc = static_cast<uint32_t>(std::stoul(body.substr(6, 8), nullptr, 16));
    }
    return out;
}

// The archive comment line of a dump, when it has one on a single line.
inline std::optional<std::string> dumped_comment(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("FILE:", 0) == 0) return std::nullopt;
        auto pos = line.find("comment='");
        if (pos != std::string::npos && line.size() > pos + 9 && line.back() == '\'')
            return line.substr(pos + 9, line.size() - pos - 10);
    }
    return std::nullopt;
}

}  // namespace rar_v4_test

// Reads a virtual disk's "disk.img" through the legacy library into a file, for the vdisk bench.
//   vdisk_read KIND FILE OUT   (KIND: vhdx, vmdk, qcow, dmg)
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "codecs/io.hpp"
#include "relic/open.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string k = argv[1];
    const relic::Kind kind = k == "vhdx" ? relic::Kind::Vhdx : k == "vmdk" ? relic::Kind::Vmdk
                             : k == "qcow" ? relic::Kind::Qcow : relic::Kind::Dmg;
    auto reader = codecs::io::FileReader::open(argv[2]);
    if (!reader) return 1;
    auto archive = relic::open(kind, std::move(*reader));
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.error().display().c_str());
        return 1;
    }
    auto out = codecs::io::File::create(argv[3]);
    if (!out) return 1;
    codecs::io::FileWriter sink(std::move(*out));
    relic::GoOn go_on;
    auto n = (*archive)->extract(0, std::nullopt, sink, go_on);
    if (!n) {
        std::fprintf(stderr, "%s\n", n.error().display().c_str());
        return 1;
    }
    return 0;
}

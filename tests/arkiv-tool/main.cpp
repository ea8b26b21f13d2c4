// arkiv-tool: drives the archive library for oracle tests and benchmarks.
//   detect FILE | list FILE [-p PW] | cat FILE INDEX [-p PW] | test FILE [-p PW]
//   extract FILE DEST [-p PW] [--threads N] [--overwrite POLICY]
//   create OUT INPUT... [--format WORD] [--level N] [--method NAME] [--password PW] [--volume BYTES] ...
//   add ARCHIVE INPUT... | delete ARCHIVE NAME... | rename ARCHIVE OLD NEW [create options] [--mode MODE]
//   shrink ARCHIVE DEST [--password PW] [--keep-free BYTES]
//   settings normalize IN OUT
//   find ROOT... | find --archive A [--folder F] [--names M --text T --hex ...]: see find_command.cpp
//   job extract|test ...: see job.cpp
//   keychain get|set|delete ID | keychain new-id N | volumes | open TARGET | reveal PATH
//   default-app is-ours|set MIME-TYPE: see platform_command.cpp
//   codec wim METHOD CHUNK_BITS SIZE IN OUT | codec efi NP SIZE IN OUT | codec lznt1 UNIT_SIZE IN OUT
// Exit 0 on success, 1 on any failure with the error's display text on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"
#include "job.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fprintf(stderr, "usage: arkiv-tool detect|list|cat|test|extract|create FILE ...\n");
        return 2;
    }
    // Jobs through the job queue are a command family of their own.
    if (args[0] == "job") return arkiv_tool::job_command(args);
    return arkiv_tool::dispatch(args);
}

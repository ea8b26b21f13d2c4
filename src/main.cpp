#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("zarnik %s\n", ZARNIK_VERSION);
        return 0;
    }
    std::fprintf(stderr, "zarnik: the command line is not available yet\n");
    return 1;
}

// Runs a libFuzzer target over every file of the folders (or the files)
// given, once each, without the fuzzer: the corpus replayed in the
// ordinary build's tests. Exits nonzero when a folder cannot be read.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int RunFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat info {};
        if (stat(argv[i], &info) != 0) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 2;
        }
        if (!S_ISDIR(info.st_mode)) {
            files += RunFile(argv[i]);
            continue;
        }
        DIR* folder = opendir(argv[i]);
        if (folder == nullptr) return 2;
        for (dirent* entry; (entry = readdir(folder)) != nullptr;) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            files += RunFile(std::string(argv[i]) + "/" + name);
        }
        closedir(folder);
    }
    std::printf("replayed %d input(s)\n", files);
    return files > 0 ? 0 : 2;
}

// Loading the driver library into a process whose other libraries use much
// thread-local storage. Libraries loaded after the start of a process find
// only a small reserve left in the block the C library sets aside for each
// thread (the static TLS block); a library whose thread-local variables
// must sit there (the initial-exec model, marked STATIC_TLS) cannot be
// loaded once other libraries have taken the reserve: dlopen fails with
// "cannot allocate memory in static TLS block". The driver library must
// load whatever the host loaded before it.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/driver_host.h"

#ifndef KALTRY_TLS_BIG_LIBRARIES
#error "KALTRY_TLS_BIG_LIBRARIES must name the libraries with much thread-local storage"
#endif
#ifndef KALTRY_TLS_FILL_LIBRARIES
#error "KALTRY_TLS_FILL_LIBRARIES must name the libraries that take the static TLS reserve"
#endif

namespace kaltry {
namespace test {
namespace {

std::vector<std::string> Paths(const char* list) {
    std::vector<std::string> paths;
    std::istringstream in(list);
    for (std::string path; std::getline(in, path, ':');) {
        if (!path.empty()) paths.push_back(path);
    }
    return paths;
}

// The DT_FLAGS word of a 32-bit ELF shared library (0 when it has none).
uint32_t DynamicFlags(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(Elf32_Ehdr)) return 0;
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf32_Phdr segment;
        size_t at = header.e_phoff + static_cast<size_t>(i) * header.e_phentsize;
        if (at + sizeof segment > bytes.size()) return 0;
        std::memcpy(&segment, bytes.data() + at, sizeof segment);
        if (segment.p_type != PT_DYNAMIC) continue;
        for (size_t entry = segment.p_offset; entry + sizeof(Elf32_Dyn) <= segment.p_offset + segment.p_filesz;
             entry += sizeof(Elf32_Dyn)) {
            Elf32_Dyn dynamic;
            std::memcpy(&dynamic, bytes.data() + entry, sizeof dynamic);
            if (dynamic.d_tag == DT_NULL) break;
            if (dynamic.d_tag == DT_FLAGS) return dynamic.d_un.d_val;
        }
    }
    return 0;
}

// Fault: the driver's per-thread variables were in the initial-exec model,
// so the library needed room in the static TLS block; a host that had loaded
// libraries with thread-local storage first could not load it. Three
// libraries with 64 KiB of thread-local storage each are loaded, then
// libraries that take what is left of the reserve (the largest that still
// fits first, down to 8 bytes), then the driver.
TEST(LibraryLoad, AfterLibrariesThatTookTheThreadLocalReserve) {
    for (const std::string& path : Paths(KALTRY_TLS_BIG_LIBRARIES)) {
        ASSERT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
    }
    int filled = 0;
    for (const std::string& path : Paths(KALTRY_TLS_FILL_LIBRARIES)) {
        // One that no longer fits is refused: the next, smaller, may fit.
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) ++filled;
    }
    ASSERT_GT(filled, 0) << "no library could take the reserve";

    DriverHost host;
    ASSERT_TRUE(host.Loaded()) << host.LoadError();
    DriverInfoBlock* info = host.InfoBlock();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->portRecordSize, 1516);
    OpenedPort port = host.OpenPort("MEM1", 2);
    EXPECT_EQ(+port.status, 0);
    EXPECT_EQ(host.ClosePort(port.index), 0);
    EXPECT_EQ(DynamicFlags(KALTRY_LIBRARY_PATH) & DF_STATIC_TLS, 0u)
        << "the library needs room in the static TLS block (STATIC_TLS)";
}

}  // namespace
}  // namespace test
}  // namespace kaltry

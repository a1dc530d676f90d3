// The peer of the exchange count: libmodbus's RTU master reading and writing
// holding registers of a libmodbus server across a pseudo-terminal pair, the
// same registers as exchange_instructions. bench/count_exchange.cmake runs
// it under callgrind for N and 2N exchanges and counts the instructions
// inside libmodbus.so. The server is this program again in a child process
// that runs outside callgrind (it replaces itself with exec), so only the
// master's instructions are counted.
//
//   modbus_peer <exchange> <N>     exchange: read2, read35, write35
//   modbus_peer serve <fd>         the server on the pseudo-terminal's master side
//
// Prints the line bytes of one exchange; exits nonzero, saying why, when an
// exchange fails or a value is wrong.
#include <fcntl.h>
#include <modbus.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kStation = 1;
constexpr int kFirstRegister = 100;
constexpr int kRegisters = 200;
constexpr int kBaud = 115200;

// Register r holds this value, as in exchange_instructions.
uint16_t RegisterValue(int r) { return static_cast<uint16_t>(0x1000 + 0x0111 * r); }

[[noreturn]] void Fail(const char* what, const char* detail) {
    std::fprintf(stderr, "modbus_peer: %s: %s\n", what, detail);
    std::exit(1);
}

int Serve(int fd) {
    modbus_t* ctx = modbus_new_rtu("/dev/null", kBaud, 'N', 8, 1);
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, kRegisters + kFirstRegister, 0);
    if (ctx == nullptr || mapping == nullptr) Fail("server", modbus_strerror(errno));
    for (int r = 0; r < kRegisters + kFirstRegister; ++r) mapping->tab_registers[r] = RegisterValue(r);
    modbus_set_slave(ctx, kStation);
    modbus_set_socket(ctx, fd);
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        int length = modbus_receive(ctx, query);
        if (length > 0) {
            modbus_reply(ctx, query, length, mapping);
        } else if (length < 0 && errno < MODBUS_ENOBASE) {
            break;  // the master closed its side
        }
    }
    modbus_mapping_free(mapping);
    modbus_free(ctx);
    return 0;
}

int Run(const char* self, const char* exchange, int n) {
    bool write = std::strcmp(exchange, "write35") == 0;
    int count = std::strcmp(exchange, "read2") == 0 ? 2 : 35;
    if (!write && std::strcmp(exchange, "read2") != 0 && std::strcmp(exchange, "read35") != 0) {
        Fail("unknown exchange", exchange);
    }

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        Fail("pseudo-terminal", std::strerror(errno));
    }
    const char* slavePath = ptsname(master);
    if (slavePath == nullptr) Fail("pseudo-terminal", std::strerror(errno));
    char path[64];
    std::snprintf(path, sizeof path, "%s", slavePath);
    // Until a slave side is open the master side reads as hung up: this one
    // stays open until the master's own is.
    int hold = open(path, O_RDWR | O_NOCTTY);
    if (hold < 0) Fail("pseudo-terminal", std::strerror(errno));

    pid_t server = fork();
    if (server < 0) Fail("fork", std::strerror(errno));
    if (server == 0) {
        // The server sees the end of the run when the master closes the
        // last slave side.
        close(hold);
        char fdText[16];
        std::snprintf(fdText, sizeof fdText, "%d", master);
        execl(self, self, "serve", fdText, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(master);

    modbus_t* ctx = modbus_new_rtu(path, kBaud, 'N', 8, 1);
    if (ctx == nullptr) Fail("master", modbus_strerror(errno));
    modbus_set_slave(ctx, kStation);
    // A loaded machine and callgrind's pace: the server may be slow to answer.
    modbus_set_response_timeout(ctx, 5, 0);
    if (modbus_connect(ctx) != 0) Fail("connect", modbus_strerror(errno));
    close(hold);

    uint16_t values[35];
    for (int j = 0; j < count; ++j) values[j] = RegisterValue(kFirstRegister + j);
    for (int i = 0; i < n; ++i) {
        if (write) {
            if (modbus_write_registers(ctx, kFirstRegister, count, values) != count) {
                Fail("write", modbus_strerror(errno));
            }
            continue;
        }
        uint16_t read[35] = {};
        if (modbus_read_registers(ctx, kFirstRegister, count, read) != count) {
            Fail("read", modbus_strerror(errno));
        }
        if (std::memcmp(read, values, sizeof(uint16_t) * static_cast<size_t>(count)) != 0) {
            Fail("read", "wrong values");
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
    int status = 0;
    waitpid(server, &status, 0);

    // Address, function, fields, CRC: a read asks with 8 bytes and is
    // answered with 5 + 2 per register; a write sends 9 + 2 per register and
    // is answered with 8.
    int lineBytes = write ? 9 + 2 * count + 8 : 8 + 5 + 2 * count;
    std::printf("line bytes %d\n", lineBytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0) return Serve(std::atoi(argv[2]));
    if (argc != 3 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: modbus_peer <read2|read35|write35> <N>\n");
        return 2;
    }
    return Run(argv[0], argv[1], std::atoi(argv[2]));
}

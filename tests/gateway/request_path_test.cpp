// The request path: decoding and checking a request, the map's lookup, the
// exception for each driver outcome, and whole requests answered through
// libmodbus on a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "gateway/exception_map.h"
#include "gateway/map_file.h"
#include "gateway/serve_request.h"

namespace kaltry::gateway {
namespace {

// Builds a Modbus TCP frame: transaction id 0x1234, protocol 0, the length, the unit, then the
// PDU. The length field counts the unit byte and the PDU, so a five-byte read gives 6. Passing a
// length of 0 or more puts that number in the field instead, which is how the cases make a header
// that disagrees with its data.
std::vector<uint8_t> Adu(int unit, std::vector<uint8_t> pdu, int length = -1) {
    if (length < 0) length = static_cast<int>(pdu.size()) + 1;
    std::vector<uint8_t> out(7 + pdu.size());
    const uint8_t head[7] = {
        0x12, 0x34, 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), static_cast<uint8_t>(unit)};
    for (size_t i = 0; i < out.size(); ++i) out[i] = i < 7 ? head[i] : pdu[i - 7];
    return out;
}

// The exception is compared for the refused and dropped frames; a dropped frame expects 0, as no
// answer is sent for it.
struct DecodeCase {
    const char* name;
    std::vector<uint8_t> adu;
    Decoded outcome;
    uint8_t exception;
};

// The cases separate two kinds of bad input. A frame whose size disagrees with what it declares is
// dropped, because its contents cannot be relied on. A whole frame that asks for something not
// allowed gets an exception. So write registers with byte count 3 and three data bytes is answered
// with 0x03, while write coils with byte count 2 and one data byte is dropped. The limits are
// tried on both sides: 125 and 126 registers, 2000 (0x07D0) and 2001 coils. Function codes from
// 0x80 up mark exception answers, not requests.
TEST(RequestPath, DecodingChecksEveryField) {
    const DecodeCase cases[] = {
        {"read 10 holding", Adu(1, {3, 0, 5, 0, 10}), Decoded::kRequest, 0},
        {"read 125 holding", Adu(1, {3, 0, 0, 0, 125}), Decoded::kRequest, 0},
        {"read 126 holding", Adu(1, {3, 0, 0, 0, 126}), Decoded::kException, 0x03},
        {"read 0 holding", Adu(1, {3, 0, 0, 0, 0}), Decoded::kException, 0x03},
        {"read 2000 coils", Adu(1, {1, 0, 0, 0x07, 0xD0}), Decoded::kRequest, 0},
        {"read 2001 coils", Adu(1, {1, 0, 0, 0x07, 0xD1}), Decoded::kException, 0x03},
        {"past 65535", Adu(1, {4, 0xFF, 0xFF, 0, 2}), Decoded::kException, 0x02},
        {"write coil 0xFF00", Adu(1, {5, 0, 1, 0xFF, 0}), Decoded::kRequest, 0},
        {"write coil 0x00FF", Adu(1, {5, 0, 1, 0, 0xFF}), Decoded::kException, 0x03},
        {"write registers", Adu(1, {0x10, 0, 1, 0, 2, 4, 0, 1, 0, 2}), Decoded::kRequest, 0},
        {"write registers, byte count wrong", Adu(1, {0x10, 0, 1, 0, 2, 3, 0, 1, 0}), Decoded::kException, 0x03},
        {"write 124 registers", Adu(1, {0x10, 0, 1, 0, 124, 0}), Decoded::kException, 0x03},
        {"write coils", Adu(1, {0x0F, 0, 0, 0, 10, 2, 0xFF, 0x03}), Decoded::kRequest, 0},
        {"write coils, data short", Adu(1, {0x0F, 0, 0, 0, 10, 2, 0xFF}), Decoded::kDrop, 0},
        {"unknown function", Adu(1, {0x2B, 0x0E}), Decoded::kException, 0x01},
        {"function 0", Adu(1, {0}), Decoded::kException, 0x01},
        {"function 0x80 (an exception's)", Adu(1, {0x80, 0, 0}), Decoded::kDrop, 0},
        {"function 0xFF", Adu(1, {0xFF}), Decoded::kDrop, 0},
        {"length field wrong", Adu(1, {3, 0, 0, 0, 1}, 9), Decoded::kDrop, 0},
        {"a read one byte short", Adu(1, {3, 0, 0, 0}), Decoded::kDrop, 0},
        {"header alone", {0, 1, 0, 0, 0, 1, 1}, Decoded::kDrop, 0},
        {"protocol 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}, Decoded::kDrop, 0},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModbusRequest request;
        // A start value that no case expects, so DecodeRequest has to set the exception itself,
        // even to 0 for a dropped frame.
        uint8_t exception = 0xEE;
        EXPECT_EQ(DecodeRequest(c.adu.data(), static_cast<int>(c.adu.size()), &request, &exception), c.outcome);
        if (c.outcome != Decoded::kRequest) {
            EXPECT_EQ(exception, c.exception);
        }
    }
    ModbusRequest request;
    uint8_t exception = 0;
    // Coils are packed lowest bit first: 0x05 sets the first and third, and bit 1 of 0x02 sets the
    // tenth. The six spare bits of the last byte are not part of the ten values.
    std::vector<uint8_t> coils = Adu(4, {0x0F, 0, 3, 0, 10, 2, 0x05, 0x02});
    ASSERT_EQ(DecodeRequest(coils.data(), static_cast<int>(coils.size()), &request, &exception), Decoded::kRequest);
    EXPECT_EQ(request.unit, 4);
    EXPECT_EQ(request.table, Table::kCoils);
    EXPECT_EQ(request.address, 3);
    EXPECT_TRUE(request.write);
    EXPECT_EQ(request.values, (std::vector<uint16_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
}

// Holding registers 0 to 9 are single words, 10 to 13 are two u32 values, and 20 to 21 can be read
// but not written. The gap from 14 to 19 is needed by the lookup test, and address 50 in the
// served test relies on nothing being mapped there.
const char kMap[] = R"(
[lines.a]
device = "/dev/x"
[[units]]
id = 1
[[blocks]]
unit = 1
table = "holding"
address = 0
count = 10
register = "D100"
[[blocks]]
unit = 1
table = "holding"
address = 10
count = 4
register = "D500"
type = "u32"
[[blocks]]
unit = 1
table = "holding"
address = 20
count = 2
register = "D600"
writable = false
)";

GatewayMap Map() {
    GatewayMap map;
    std::string error;
    EXPECT_TRUE(LoadMapText(kMap, "test.toml", {}, &map, &error)) << error;
    return map;
}

// A write gets as many zero values as registers, to keep the count and the values in step; a read
// carries none.
ModbusRequest Request(int address, int count, bool write = false) {
    ModbusRequest request;
    request.unit = 1;
    request.table = Table::kHoldingRegisters;
    request.address = address;
    request.count = count;
    request.write = write;
    request.values.assign(write ? static_cast<size_t>(count) : 0, 0);
    return request;
}

// Resolve returns 0 or the exception code to answer with, and cuts the request into one piece for
// each block it touches.
TEST(RequestPath, TheMapsLookupCoversAcrossBlocksAndRefusesGapsAndHalves) {
    GatewayMap map = Map();
    std::vector<Piece> pieces;
    // Addresses 8 to 12 take 8 and 9 from the first block and 10 to 12 from the second. A piece's
    // first is counted from the start of its block, so address 10 becomes 0.
    ASSERT_EQ(Resolve(map, Request(8, 5), &pieces), 0);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].block, 0);
    EXPECT_EQ(pieces[0].first, 8);
    EXPECT_EQ(pieces[0].count, 2);
    EXPECT_EQ(pieces[1].block, 1);
    EXPECT_EQ(pieces[1].first, 0);
    EXPECT_EQ(pieces[1].count, 3);
    EXPECT_EQ(Resolve(map, Request(12, 3), &pieces), kIllegalDataAddress);        // 14 is not mapped
    EXPECT_EQ(Resolve(map, Request(11, 1), &pieces), 0);                          // half a value may be read
    // Register 11 is the second half of the u32 at 10 and 11. Writing it alone would leave the
    // other half to be made up, so a write has to cover whole values, as the next check does.
    EXPECT_EQ(Resolve(map, Request(11, 1, true), &pieces), kIllegalDataAddress);  // not written
    EXPECT_EQ(Resolve(map, Request(10, 2, true), &pieces), 0);
    EXPECT_EQ(Resolve(map, Request(20, 1, true), &pieces), kIllegalDataAddress);  // writable = false
    ModbusRequest other = Request(0, 1);
    other.table = Table::kInputRegisters;
    // The map has no input registers, and a holding block at the same address does not stand in
    // for one.
    EXPECT_EQ(Resolve(map, other, &pieces), kIllegalDataAddress);
    other.address = 9000;
    other.count = 12;
    // This map sets no diagnostics address, so the block is at its default, 9000 to 9011. Twelve
    // registers fill it exactly; a thirteenth would be 9012, and a read partly outside is not a
    // diagnostics read.
    EXPECT_TRUE(ReadsDiagnostics(map, other));
    other.count = 13;
    EXPECT_FALSE(ReadsDiagnostics(map, other));
}

TEST(RequestPath, EachDriverOutcomeHasItsException) {
    struct Case {
        int32_t status;
        int erCode;
        uint8_t exception;
    };
    // An ER code of -1 means the answer carried none, as ErCodeOfAnswer reports it. Status 263 is
    // the one tried with codes, and they are translated, not passed on: code 4 becomes exception
    // 2, code 2 becomes 1, and code 1 becomes 4, the same as with no code.
    const Case cases[] = {
        {21, -1, 0x0B},    {23, -1, 0x0B},    {10, -1, 0x0A},    {320, -1, 0x04},   {325, -1, 0x04}, {263, -1, 0x04},
        {263, 0x04, 0x02}, {263, 0x03, 0x03}, {263, 0x02, 0x01}, {263, 0x01, 0x04}, {258, -1, 0x01}, {259, -1, 0x03},
        {260, -1, 0x02},   {261, -1, 0x03},   {262, -1, 0x04},   {15, -1, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " code " << c.erCode);
        EXPECT_EQ(ExceptionForStatus(c.status, c.erCode), c.exception);
    }
}

// A request written into one end of a socket pair, received by libmodbus
// on the other and served; the answer read back.
class Served_ : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        // The address and port are only there to create the context. Nothing connects to them,
        // because the next call hands it one end of the socket pair.
        context_ = modbus_new_tcp_pi("127.0.0.1", "502");
        ASSERT_NE(context_, nullptr);
        modbus_set_socket(context_, fds_[1]);
        // One second, so a request that never becomes complete fails the test and does not hang
        // it.
        modbus_set_indication_timeout(context_, 1, 0);
    }
    // modbus_free does not close the socket it was given, so both ends are closed here. This also
    // runs when SetUp fails part way, which is why the members start as -1 and null.
    void TearDown() override {
        modbus_free(context_);
        close(fds_[0]);
        close(fds_[1]);
    }
    std::vector<uint8_t> Serve(const std::vector<uint8_t>& adu, const DataAccess& access, Served* served) {
        EXPECT_EQ(write(fds_[0], adu.data(), adu.size()), static_cast<ssize_t>(adu.size()));
        // modbus_receive is not told the buffer's size, so it must be able to hold the longest
        // frame.
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        int length = modbus_receive(context_, query);
        EXPECT_GT(length, 0);
        *served = ServeRequest(context_, query, length, map_, access);
        std::vector<uint8_t> answer(300);
        // No answer has been written in this case, and a read on the blocking socket would wait
        // for ever.
        if (*served == Served::kClose) return {};
        ssize_t got = read(fds_[0], answer.data(), answer.size());
        answer.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return answer;
    }
    int fds_[2] = {-1, -1};
    modbus_t* context_ = nullptr;
    GatewayMap map_ = Map();
};

// The two access functions stand in for the lines: they note each request that reaches them and
// return 0 or an exception code. Whatever ServeRequest refuses by itself therefore leaves no trace
// in seen.
TEST_F(Served_, ReadsWritesAndExceptionsAreAnswered) {
    std::vector<ModbusRequest> seen;
    DataAccess access;
    access.read = [&](const ModbusRequest& r, const std::vector<Piece>&, uint16_t* values) -> uint8_t {
        seen.push_back(r);
        // Each value tells its address, so a shifted answer would show: reading 4 and 5 gives
        // 0x0104 and 0x0105.
        for (int k = 0; k < r.count; ++k) values[k] = static_cast<uint16_t>(0x100 + r.address + k);
        return 0;
    };
    access.write = [&](const ModbusRequest& r, const std::vector<Piece>&) -> uint8_t {
        seen.push_back(r);
        return r.address == 2 ? kGatewayTargetFailed : 0;
    };
    Served served = Served::kClose;
    // The answer repeats the request's transaction id 0x1234, and its length 7 is the unit, the
    // function, the byte count and four data bytes.
    EXPECT_EQ(Serve(Adu(1, {3, 0, 4, 0, 2}), access, &served),
              (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 7, 1, 3, 4, 0x01, 0x04, 0x01, 0x05}));
    EXPECT_EQ(served, Served::kAnswered);
    EXPECT_EQ(Serve(Adu(1, {6, 0, 3, 0xAB, 0xCD}), access, &served),
              (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 6, 1, 6, 0, 3, 0xAB, 0xCD}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].values, std::vector<uint16_t>{0xABCD});
    // Address 2 is the one the write function fails. An exception answer is the function code with
    // its top bit set, 0x86 for 6, and then the code, 0x0B.
    EXPECT_EQ(Serve(Adu(1, {6, 0, 2, 0, 1}), access, &served),
              (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 3, 1, 0x86, 0x0B}));
    EXPECT_EQ(served, Served::kException);
    EXPECT_EQ(Serve(Adu(1, {3, 0, 50, 0, 1}), access, &served),
              (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 3, 1, 0x83, 0x02}));
    // A unit that is not in the map gets 0x0A, under the unit id that was asked for.
    EXPECT_EQ(Serve(Adu(9, {3, 0, 0, 0, 1}), access, &served),
              (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 3, 9, 0x83, 0x0A}));
    EXPECT_EQ(Serve(Adu(1, {0x11}), access, &served), (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 3, 1, 0x91, 0x01}));
    // The read at 4 and the writes at 3 and 2.
    EXPECT_EQ(seen.size(), 3u);  // nothing else reached the lines
    // The header claims 3 bytes where 6 follow, so the frame is dropped and the caller is told to
    // close the connection.
    Serve(Adu(1, {3, 0, 0, 0, 1}, 3), access, &served);
    EXPECT_EQ(served, Served::kClose);
}

}  // namespace
}  // namespace kaltry::gateway

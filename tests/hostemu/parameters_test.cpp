// The parameter store and its INI reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/region.h"
#include "hostemu/parameters.h"
#include "hostemu/reset.h"

namespace {

// Feeds INI text, a file and direct calls into one parameter store and reads the values back
// through ParameterGetInt, the lookup a driver uses. A lookup that finds nothing returns the
// caller's default, so the tests pick defaults that differ from the stored values or ask
// FindParameter instead. The store is shared by the whole process, which is why each test starts
// with a reset and the table-driven test also clears it between rows.
class ParametersTest : public ::testing::Test {
protected:
    void SetUp() override { hostemu::ResetHostEmulation(); }
};

TEST_F(ParametersTest, ReadsIniText) {
    struct Case {
        const char* name;
        const char* text;
        const char* section;
        const char* key;
        // No row stores -7, so that result can only mean that the key was not found.
        int32_t expected;  // ParameterGetInt with default -7
        int badLines;
    };
    // Hexadecimal is read as a 32-bit pattern, so 0xFFFFFFFF gives -1, while decimal must fit a
    // signed 32-bit value and 2147483648 is a bad line. In "unclosed section" the broken header
    // opens no section, so the A=1 after it is bad as well, which makes two. "Comment after the
    // value" relies on its 0 bad lines to show that 1#on was accepted too.
    const Case cases[] = {
        {"plain", "[Kaltry]\nMaxBits=64\n", "Kaltry", "MaxBits", 64, 0},
        {"keys and sections ignore case", "[KALTRY]\nmaxbits = 64\n", "kaltry", "MAXBITS", 64, 0},
        {"blanks around everything", "  [ Kaltry ]  \r\n\t MaxBits\t=\t 64 \r\n", "Kaltry", "MaxBits", 64, 0},
        {"hexadecimal", "[Kaltry]\nInitUnitAddress=0x1F\n", "Kaltry", "InitUnitAddress", 31, 0},
        {"upper-case hexadecimal", "[Kaltry]\nA=0XfF\n", "Kaltry", "A", 255, 0},
        {"hexadecimal as a 32-bit pattern", "[Kaltry]\nA=0xFFFFFFFF\n", "Kaltry", "A", -1, 0},
        {"negative", "[Kaltry]\nA=-12\n", "Kaltry", "A", -12, 0},
        {"plus sign", "[Kaltry]\nA=+12\n", "Kaltry", "A", 12, 0},
        {"smallest", "[Kaltry]\nA=-2147483648\n", "Kaltry", "A", INT32_MIN, 0},
        {"comment lines", "; top\n# also\n[Kaltry]\n;MaxBits=1\nMaxBits=2\n", "Kaltry", "MaxBits", 2, 0},
        {"comment after the value", "[Kaltry]\nMaxBits=8 ; bits\nExtraDebug=1#on\n", "Kaltry", "MaxBits", 8, 0},
        {"later value replaces", "[Kaltry]\nA=1\nA=2\n", "Kaltry", "A", 2, 0},
        {"other section does not answer", "[Other]\nA=1\n", "Kaltry", "A", -7, 0},
        {"section switch", "[Other]\nA=1\n[Kaltry]\nA=5\n[Other]\nA=9\n", "Kaltry", "A", 5, 0},
        {"no final line end", "[Kaltry]\nA=3", "Kaltry", "A", 3, 0},
        {"not a number", "[Kaltry]\nA=twelve\n", "Kaltry", "A", -7, 1},
        {"trailing letters", "[Kaltry]\nA=12ab\n", "Kaltry", "A", -7, 1},
        {"empty value", "[Kaltry]\nA=\n", "Kaltry", "A", -7, 1},
        {"decimal too large", "[Kaltry]\nA=2147483648\n", "Kaltry", "A", -7, 1},
        {"hexadecimal too large", "[Kaltry]\nA=0x100000000\n", "Kaltry", "A", -7, 1},
        {"bare hexadecimal prefix", "[Kaltry]\nA=0x\n", "Kaltry", "A", -7, 1},
        {"key before any section", "A=1\n[Kaltry]\n", "Kaltry", "A", -7, 1},
        {"line without equals", "[Kaltry]\nMaxBits 64\nA=1\n", "Kaltry", "A", 1, 1},
        {"unclosed section", "[Kaltry\nA=1\n", "Kaltry", "A", -7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Many rows use the same section and key; without this, "not a number" would find the 3
        // left by the row before it instead of the default.
        hostemu::ClearParameters();
        hostemu::ParameterLoad load = hostemu::LoadParametersFromString(c.text);
        EXPECT_EQ(load.badLines, c.badLines);
        EXPECT_EQ(ParameterGetInt(c.section, c.key, -7), c.expected);
    }
}

TEST_F(ParametersTest, ReportsTheFirstBadLine) {
    hostemu::ParameterLoad load = hostemu::LoadParametersFromString("[Kaltry]\nA=1\nB=x\nC\nD=4\n");
    EXPECT_EQ(load.values, 2);
    EXPECT_EQ(load.badLines, 2);
    EXPECT_EQ(load.firstBadLine, 3);
    EXPECT_EQ(ParameterGetInt("Kaltry", "D", 0), 4);
}

TEST_F(ParametersTest, LoadsAFile) {
    std::string path = ::testing::TempDir() + "kaltry_parameters_test.ini";
    // Binary mode keeps the line ends exactly as written; text mode on Windows would turn each \n
    // into \r\n once more.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("[Kaltry]\r\nExtraDebug=1\r\nMaxBits=0x40\r\n", file);
    std::fclose(file);

    hostemu::ParameterLoad load{};
    ASSERT_TRUE(hostemu::LoadParametersFromFile(path.c_str(), &load));
    EXPECT_EQ(load.values, 2);
    EXPECT_EQ(ParameterGetInt("Kaltry", "ExtraDebug", 0), 1);
    EXPECT_EQ(ParameterGetInt("Kaltry", "MaxBits", 256), 64);
    std::remove(path.c_str());

    // The file has just been removed, so the same path now stands for one that cannot be opened.
    EXPECT_FALSE(hostemu::LoadParametersFromFile(path.c_str(), &load));
}

TEST_F(ParametersTest, SetAndClearForTests) {
    EXPECT_EQ(ParameterGetInt("Kaltry", "InitType", 1), 1);
    ASSERT_TRUE(hostemu::SetParameter("Kaltry", "InitType", 3));
    EXPECT_EQ(ParameterGetInt("kaltry", "inittype", 1), 3);
    // Clearing ignores case just as lookup does, so this removes the entry set as "InitType" and
    // the default 1 comes back.
    hostemu::ClearParameter("KALTRY", "INITTYPE");
    EXPECT_EQ(ParameterGetInt("Kaltry", "InitType", 1), 1);

    hostemu::SetParameter("Kaltry", "A", 1);
    hostemu::SetParameter("Kaltry", "B", 2);
    hostemu::ClearParameters();
    // FindParameter tells absence directly, where ParameterGetInt would only hand back a default.
    EXPECT_FALSE(hostemu::FindParameter("Kaltry", "A", nullptr));
    EXPECT_FALSE(hostemu::FindParameter("Kaltry", "B", nullptr));
}

TEST_F(ParametersTest, TableFullRefusesNewKeysButUpdatesOld) {
    // Fills every entry; each key must be distinct, since setting an existing one replaces its
    // value and takes no new entry.
    for (int i = 0; i < hostemu::kParameterLimit; ++i) {
        ASSERT_TRUE(hostemu::SetParameter("S", ("K" + std::to_string(i)).c_str(), i));
    }
    EXPECT_FALSE(hostemu::SetParameter("S", "OneMore", 1));
    // An update needs no free entry, so it works even in a full table.
    EXPECT_TRUE(hostemu::SetParameter("S", "K0", 99));
    EXPECT_EQ(ParameterGetInt("S", "K0", 0), 99);
    std::string longName(hostemu::kParameterNameBytes, 'x');
    EXPECT_FALSE(hostemu::SetParameter("S", longName.c_str(), 1));
    // The refused name must not match anything either: the lookup gives the default 5.
    EXPECT_EQ(ParameterGetInt("S", longName.c_str(), 5), 5);
}

TEST_F(ParametersTest, LogsEveryLookup) {
    hostemu::SetParameter("Kaltry", "MaxBits", 64);
    ParameterGetInt("Kaltry", "MaxBits", 256);
    ParameterGetInt("Kaltry", "ExtraDebug", 0);
    // Only lookups are logged; the SetParameter call above adds nothing.
    ASSERT_EQ(hostemu::ParameterLookupCount(), 2);
    const hostemu::ParameterLookup* first = hostemu::ParameterLookupAt(0);
    const hostemu::ParameterLookup* second = hostemu::ParameterLookupAt(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first->key, "MaxBits");
    EXPECT_EQ(first->defaultValue, 256);
    EXPECT_EQ(first->result, 64);
    EXPECT_TRUE(first->found);
    EXPECT_STREQ(second->section, "Kaltry");
    EXPECT_FALSE(second->found);
    // The result is the default 0, which a stored value could equal; found is what tells the two
    // apart.
    EXPECT_EQ(second->result, 0);
    EXPECT_EQ(hostemu::ParameterLookupAt(2), nullptr);
}

}  // namespace

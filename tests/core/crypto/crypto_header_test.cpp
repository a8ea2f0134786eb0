/*
 * Checks which key derivation costs the header parser accepts. Each row becomes a complete header
 * text that differs only in its three cost numbers, so a refusal can only come from them. Accepted
 * rows must also come back with the same numbers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/crypto/crypto_header.h"

namespace idealoom {
namespace {

struct CostCase {
    const char* name;
    int memoryKiB;
    int iterations;
    int parallelism;
    bool accepted;
};

// The filler values have the byte lengths of a real header: 16 for the salt, 12 for the nonce and
// 40 for the cipher.
QByteArray headerText(const CostCase& cost) {
    nlohmann::ordered_json object;
    object["version"] = 1;
    object["kdf"] = "argon2id";
    object["salt"] = QByteArray(16, 's').toBase64().toStdString();
    object["memoryKiB"] = cost.memoryKiB;
    object["iterations"] = cost.iterations;
    object["parallelism"] = cost.parallelism;
    object["verifyNonce"] = QByteArray(12, 'n').toBase64().toStdString();
    object["verifyCipher"] = QByteArray(40, 'c').toBase64().toStdString();
    return QByteArray::fromStdString(object.dump(2));
}

class HeaderCostTest : public ::testing::TestWithParam<CostCase> {};

// The program writes 32768 KiB, 3 passes, 4 lanes; up to four times that cost is accepted.
TEST_P(HeaderCostTest, AcceptsUpToFourTimesTheProgramsOwnCost) {
    const CostCase& cost = GetParam();
    if (cost.accepted) {
        const CryptoHeader header = CryptoHeader::fromJsonText(headerText(cost));
        EXPECT_EQ(header.memoryKiB, cost.memoryKiB);
        EXPECT_EQ(header.iterations, cost.iterations);
        EXPECT_EQ(header.parallelism, cost.parallelism);
    } else {
        EXPECT_THROW(CryptoHeader::fromJsonText(headerText(cost)), KeyHeaderError);
    }
}

// Memory times passes is 98304 for the program's own cost, and 393216 with either one raised four
// times. Raising both gives 1572864, sixteen times as much, and is refused although each number
// passes alone. The last row fails at the low end: Argon2 needs 8 KiB for each lane, so 4 lanes
// need 32 and 31 is too little.
INSTANTIATE_TEST_SUITE_P(
    Bounds, HeaderCostTest,
    ::testing::Values(CostCase{"programsOwn", 32768, 3, 4, true}, CostCase{"cheapest", 8, 1, 1, true},
                      CostCase{"fourTimesMemory", 131072, 3, 4, true},
                      CostCase{"fourTimesPasses", 32768, 12, 4, true},
                      CostCase{"fourTimesLanes", 32768, 3, 16, true},
                      CostCase{"memoryAboveFourTimes", 131073, 3, 4, false},
                      CostCase{"passesAboveFourTimes", 32768, 13, 4, false},
                      CostCase{"lanesAboveFourTimes", 32768, 3, 17, false},
                      CostCase{"memoryAndPassesTogether", 131072, 12, 4, false},
                      CostCase{"oneGibibyte", 1048576, 3, 4, false},
                      CostCase{"memoryBelowLanes", 31, 3, 4, false}),
    [](const ::testing::TestParamInfo<CostCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom

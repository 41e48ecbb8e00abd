// The update server's catalogue: which versions are listed, their order, and versions from file names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/firmware.h"

using namespace tarven;

namespace {

// Runs the parser and fails the calling test if it reports an error, printing the catalogue text.
// EXPECT does not stop the test, so the list is returned even then and the caller's comparison
// still runs.
std::vector<FirmwareListEntry> parsed(const std::string& text, bool beta) {
    std::vector<FirmwareListEntry> list;
    EXPECT_TRUE(parseFirmwareList(text, beta, list)) << text;
    return list;
}

const std::string catalogue = R"({
    "1.2.0": "a.bin",
    "2.0.0": {"file": "b.bin", "visibility": "beta"},
    "1.10.0": {"file": "c.bin", "public": false},
    "0.9.0": ""
})";

TEST(FirmwareList, PublicVersionsOnlyUnlessBetaIsAsked) {
    EXPECT_EQ(parsed(catalogue, false), (std::vector<FirmwareListEntry>{{"1.2.0", "a.bin", false}}));
    EXPECT_EQ(parsed(catalogue, true),
              (std::vector<FirmwareListEntry>{{"2.0.0", "b.bin", true}, {"1.2.0", "a.bin", false}}));
}

TEST(FirmwareList, VisibilityRules) {
    const std::string text = R"({
        "3.0.0": {"file": "admin.bin", "visibility": "admin"},
        "2.9.0": {"file": "pub.bin", "public": true},
        "2.8.0": {"file": "vis.bin", "visibility": "public", "public": false},
        "2.7.0": {"file": "plain.bin"},
        "2.6.0": {"visibility": "public"},
        "2.5.0": {"file": 7},
        "2.4.0": {"file": "odd.bin", "visibility": 3, "public": false},
        "2.3.0": 12,
        "2.2.0": ["x.bin"],
        "2.1.0": {"file": "other.bin", "visibility": "internal"}
    })";
    // A text "visibility" outranks "public", so 2.8.0 is listed despite "public": false, and an
    // object with neither key, like 2.7.0, is public. The admin and internal entries stay out
    // although the call below asks for beta. Entries without a text file name are skipped one by
    // one without failing the whole catalogue.
    const std::vector<FirmwareListEntry> expected = {
        {"2.9.0", "pub.bin", false}, {"2.8.0", "vis.bin", false}, {"2.7.0", "plain.bin", false}};
    EXPECT_EQ(parsed(text, true), expected);
}

TEST(FirmwareList, AnythingButAnObjectIsRejectedWithAnEmptyList) {
    // A server's catalogue nested far past any list's need is refused while it is read.
    const std::string deep =
        R"({"2.0.0":{"file":"a.bin","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    for (const std::string& text : std::vector<std::string>{R"(["1.0.0", "a.bin"])", "not json at all", "",
                                                            "\"1.0.0\"", "{\"1.0.0\":", deep}) {
        std::vector<FirmwareListEntry> list{{"9.9.9", "stale.bin", false}};
        EXPECT_FALSE(parseFirmwareList(text, true, list)) << text.substr(0, 40);
        EXPECT_TRUE(list.empty()) << text.substr(0, 40);
    }
    EXPECT_TRUE(parsed("{}", true).empty());
}

TEST(FirmwareList, VersionsSortNumericallyNewestFirst) {
    // Compared as text, 1.9.3 would come before 1.10.0. As numbers, 10 beats 9, and 1.9 is read as
    // 1.9.0 and so lands below 1.9.3.
    const auto list = parsed(R"({"1.9.3": "a", "1.10.0": "b", "1.9.10": "c", "2.0.0": "d", "1.9": "e",
                                 "x.y.z": "f", "0.0.1": "g", "99999999999.0.0": "h"})",
                             false);
    std::vector<std::string> order;
    for (const auto& e : list) order.push_back(e.version);
    // Unreadable numbers count as 0, so "x.y.z" and the overflowing major sort with 0.0.0.
    const std::vector<std::string> expected = {"2.0.0", "1.10.0", "1.9.10",          "1.9.3",
                                               "1.9",   "0.0.1",  "99999999999.0.0", "x.y.z"};
    EXPECT_EQ(order, expected);
}

TEST(FirmwareList, CompareVersionsIsAStrictOrder) {
    // The entry named same differs from a in file and beta flag but not in version. Both
    // directions must then be false, because std::sort requires that equal elements do not come
    // before each other.
    const FirmwareListEntry a{"1.10.0", "", false}, b{"1.9.3", "", false}, same{"1.10.0", "other", true};
    EXPECT_TRUE(compareVersions(a, b));
    EXPECT_FALSE(compareVersions(b, a));
    EXPECT_FALSE(compareVersions(a, same));
    EXPECT_FALSE(compareVersions(same, a));
}

TEST(FirmwareList, VersionFromFileName) {
    struct Case {
        const char* name;
        const char* version;
    };
    // Three numbers must follow the first "_v", and what comes after them is ignored. When they
    // are missing or do not fit an integer, the whole file name stands in for the version,
    // extension included.
    const Case cases[] = {
        {"brenwick_tarven_v2_0_1_2611101200.bin", "2.0.1"},
        {"custom.bin", "custom.bin"},
        {"fw_v1_2.bin", "fw_v1_2.bin"},
        {"fw_v10_20_30", "10.20.30"},
        {"a_vx_v1_2_3.bin", "a_vx_v1_2_3.bin"}, // only the first "_v" counts
        {"_v", "_v"},
        {"", ""},
        {"fw_v99999999999_0_0.bin", "fw_v99999999999_0_0.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(versionFromFileName(c.name), c.version) << c.name;
}

} // namespace

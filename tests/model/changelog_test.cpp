/*
 * Checks the change logs and firmware list built into the program, and the JSON in which the model
 * hands them out. The built-in logs must follow a fixed layout with strictly falling versions, and
 * the firmware list must match a table byte for byte. The last test fills in fetched texts step by
 * step on one model and watches them replace the built-in ones. Counts and newest versions are
 * written out here, so a new release means changing them along with the texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "model/changelog.h"
#include "model/model.h"

using namespace tarven;
using nlohmann::json;

namespace {

// Release headings "## [x.y.z] - date" in text order.
std::vector<std::string> releases(std::string_view text) {
    std::vector<std::string> versions;
    const std::string s(text);
    // The pattern uses up the newline on both sides, so a heading directly below another is not
    // found, nor one on the very first line. The view is copied to a string because the iterator
    // needs string iterators, and the copy must outlive the loop.
    const std::regex heading(R"(\n## \[(\d+\.\d+\.\d+)\] - \d{4}-\d{2}-\d{2}\n)");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), heading); it != std::sregex_iterator(); ++it)
        versions.push_back((*it)[1]);
    return versions;
}

// Makes versions compare by number: {0, 12, 0} is greater than {0, 9, 0}, while as text "0.12.0"
// would sort below "0.9.0". A part without digits makes stoi throw.
std::vector<int> numbers(const std::string& version) {
    std::vector<int> out;
    std::stringstream in(version);
    for (std::string part; std::getline(in, part, '.');) out.push_back(std::stoi(part));
    return out;
}

void expectLayout(std::string_view text, std::size_t sections, const std::string& newest,
                  const std::string& oldest) {
    EXPECT_EQ(text.substr(0, 2), "# ");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NO_THROW((void)json(std::string(text)).dump()); // valid UTF-8
    const auto versions = releases(text);
    // Stops this function on a wrong count, so front and back are not called on an empty list.
    ASSERT_EQ(versions.size(), sections);
    EXPECT_EQ(versions.front(), newest);
    EXPECT_EQ(versions.back(), oldest);
    // Strictly greater, so a version listed twice fails as well as one out of order.
    for (std::size_t i = 1; i < versions.size(); ++i)
        EXPECT_GT(numbers(versions[i - 1]), numbers(versions[i])) << versions[i];
    // An introduction stands between the title and the first release.
    const auto titleEnd = text.find('\n');
    // The slice starts at the newline that ends the title. Without an introduction it holds
    // nothing but newlines, and the search below finds nothing.
    const auto intro = text.substr(titleEnd, text.find("\n## ") - titleEnd);
    EXPECT_NE(intro.find_first_not_of('\n'), std::string_view::npos);
}

} // namespace

TEST(Changelog, BuiltInLogsLayout) {
    expectLayout(appChangelog(), 18, "2.0.3", "0.4.0");
    expectLayout(firmwareChangelog(), 19, "2.0.0", "0.1.0");
}

TEST(Changelog, ShippedFirmwareListByteForByte) {
    const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
        {"2.0.0", "2610261614", "public"}, {"1.2.1", "2610221046", "beta"},
        {"1.2.0", "2609221029", "beta"},   {"1.1.0", "2609122151", "beta"},
        {"1.0.0", "2604081341", "public"}, {"0.12.2", "2604081207", "admin"},
        {"0.12.1", "2604021531", "admin"}, {"0.12.0", "2603312037", "admin"},
        {"0.11.1", "2603181038", "admin"}, {"0.11.0", "2603172050", "admin"},
        {"0.10.1", "2603131415", "admin"}, {"0.10.0", "2603131026", "admin"},
        {"0.9.0", "2603072217", "admin"},  {"0.8.0", "2603061710", "admin"},
        {"0.7.0", "2603021721", "admin"},  {"0.6.0", "2602282011", "admin"},
        {"0.5.0", "2602252147", "admin"},  {"0.4.1", "2602241632", "admin"},
        {"0.3.0", "2602131717", "admin"},  {"0.2.0", "2602111520", "admin"},
        {"0.1.0", "2602051237", "admin"},
    };
    std::string expected = "{\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [version, stamp, visibility] = rows[i];
        std::string file = version;
        // Only the file name has underscores; the key keeps its dots. For 0.12.2 the name ends in
        // v0_12_2_2604081207.bin.
        std::replace(file.begin(), file.end(), '.', '_');
        expected += "    \"" + version + "\": {\n        \"file\": \"brenwick_tarven_v" + file + "_" + stamp +
                    ".bin\",\n        \"visibility\": \"" + visibility + "\"\n    }" +
                    (i + 1 < rows.size() ? ",\n" : "\n");
    }
    expected += "}\n";
    EXPECT_EQ(shippedFirmwareList().size(), 2305u);
    // Comparing text also fixes the order, newest first, which parsing would lose because the JSON
    // object sorts its keys.
    EXPECT_EQ(shippedFirmwareList(), expected);
    EXPECT_EQ(json::parse(shippedFirmwareList()).size(), 21u);
}

TEST(Changelog, JsonServesFetchedTextsOverBuiltIn) {
    Model model;
    json logs = model.changelogsJson();
    EXPECT_EQ(logs, (json{{"configurator", std::string(appChangelog())},
                          {"firmware", std::string(firmwareChangelog())},
                          {"firmwareShipped", true},
                          {"shippedList", std::string(shippedFirmwareList())},
                          {"versions", json::array()},
                          {"firmwareError", ""}}));

    // The app log is replaced alone. The firmware log therefore stays built-in and firmwareShipped
    // true, even with an error text set.
    model.firmwareUpdate.appChangelog = "# fetched app log\n";
    model.firmwareUpdate.list = {{"2.0.0", "x.bin", false}, {"1.2.1", "y.bin", true}};
    model.firmwareUpdate.changelogError = "no firmware change log (404)";
    logs = model.changelogsJson();
    EXPECT_EQ(logs["configurator"], "# fetched app log\n");
    EXPECT_EQ(logs["firmware"], std::string(firmwareChangelog()));
    EXPECT_EQ(logs["firmwareShipped"], true);
    EXPECT_EQ(logs["firmwareError"], "no firmware change log (404)");
    // Each version carries its number and beta flag; the file name from the list is left out.
    EXPECT_EQ(logs["versions"],
              json::parse(R"([{"beta":false,"version":"2.0.0"},{"beta":true,"version":"1.2.1"}])"));

    model.firmwareUpdate.firmwareChangelog = "# fetched firmware log\n";
    logs = model.changelogsJson();
    EXPECT_EQ(logs["firmware"], "# fetched firmware log\n");
    EXPECT_EQ(logs["firmwareShipped"], false);
    // Searching backwards from position 0 tests for a prefix. Keys are written in sorted order, so
    // configurator comes first.
    EXPECT_EQ(logs.dump().rfind("{\"configurator\":", 0), 0u);
}

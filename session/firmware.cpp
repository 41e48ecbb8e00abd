// The firmware view: the update server's catalogue and change logs, an image from the server or from a
// file, and its installation over USB with the wait for the instrument's return.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "session/firmware.h"

namespace tarven {

namespace {

// One number as scanf's %d reads it (spaces, a sign, digits); false when none is there or it does not
// fit an int.
bool readInt(const std::string& text, std::size_t& at, int& out) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t i = at;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits) return false;
    errno = 0;
    const long long v = std::strtoll(text.c_str() + at, nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    at = i;
    return true;
}

// Reads up to three numbers, each after its separator; stops at the first that does not read.
int readTriple(const std::string& text, std::size_t at, char separator, int (&parts)[3]) {
    int got = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (at >= text.size() || text[at] != separator) break;
            ++at;
        }
        if (!readInt(text, at, parts[k])) break;
        ++got;
    }
    return got;
}

struct Triple {
    int v[3] = {0, 0, 0};
};

Triple versionOf(const std::string& text) {
    Triple t;
    readTriple(text, 0, '.', t.v);
    return t;
}

} // namespace

bool compareVersions(const FirmwareListEntry& a, const FirmwareListEntry& b) {
    const Triple x = versionOf(a.version);
    const Triple y = versionOf(b.version);
    return std::lexicographical_compare(y.v, y.v + 3, x.v, x.v + 3);
}

bool parseFirmwareList(const std::string& text, bool beta, std::vector<FirmwareListEntry>& list) {
    list.clear();
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return false;
    for (const auto& [version, value] : doc.items()) {
        std::string file;
        std::string visibility = "public";
        if (value.is_string()) {
            file = value.get<std::string>();
        } else if (value.is_object()) {
            const auto f = value.find("file");
            if (f != value.end() && f->is_string()) file = f->get<std::string>();
            const auto v = value.find("visibility");
            const auto p = value.find("public");
            if (v != value.end() && v->is_string())
                visibility = v->get<std::string>();
            else if (p != value.end() && p->is_boolean())
                visibility = p->get<bool>() ? "public" : "admin";
        } else {
            continue;
        }
        if (file.empty()) continue;
        const bool isBeta = visibility == "beta";
        if (visibility == "public" || (isBeta && beta)) list.push_back({version, file, isBeta});
    }
    std::stable_sort(list.begin(), list.end(), compareVersions);
    return true;
}

std::string versionFromFileName(const std::string& name) {
    const std::size_t at = name.find("_v");
    if (name.size() < 2 || at == std::string::npos) return name;
    int parts[3] = {0, 0, 0};
    if (readTriple(name, at + 2, '_', parts) != 3) return name;
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

} // namespace tarven

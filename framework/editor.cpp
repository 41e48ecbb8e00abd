/*
 * Keeps an editor's size within its configured limits and carries values and messages between a
 * plug-in and its page. Outward, each push of the web-view editor becomes one script, built by
 * pageCall and run through EvaluateJavaScript. Inward, OnWebMessage parses the posted JSON, checks
 * its members and passes them to the plug-in's parameter calls or to the OnMessage and OnMidiMsgUI
 * hooks. Binary data travels as base64 in both directions.
 */
#include "framework/editor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "framework/plugin_base.h"

namespace iplug {

namespace {

// A number as a script literal; what is not finite becomes 0.
std::string jsNumber(double v) {
    if (!std::isfinite(v)) return "0";
    char text[32];
    // to_chars ignores the locale, so the decimal mark stays a point, and it writes the shortest
    // text that reads back as the same double. It adds no terminator, hence the end pointer below.
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

// Calls the page's function only when the page has one: a page without it is not an error.
std::string pageCall(const char* function, const std::string& args) {
    // For "SCVFD" and "3,0.5" this gives typeof SCVFD==='function'&&SCVFD(3,0.5). The arguments go
    // in unescaped, so callers may pass only numbers and base64 text, whose alphabet has no quote
    // or backslash.
    return std::string("typeof ") + function + "==='function'&&" + function + "(" + args + ")";
}

// A member that is a whole number within int range; false otherwise.
bool intMember(const nlohmann::json& obj, const char* key, int& out) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return false;
    const double v = it->get<double>();
    // 3.0 passes and 2.5 does not. The range is tested before the cast because converting an
    // out-of-range double to int is undefined. A failure leaves out alone, so callers can preset a
    // default.
    if (!std::isfinite(v) || v != std::trunc(v) || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

// Each maximum is raised to at least its minimum, since std::clamp needs low <= high: limits of
// 400 and 300 become 400 and 400. The body then clamps the starting size.
IEditorDelegate::IEditorDelegate(const Config& c)
    : minWidth(c.minWidth), maxWidth(std::max(c.minWidth, c.maxWidth)), minHeight(c.minHeight),
      maxHeight(std::max(c.minHeight, c.maxHeight)), editorWidth(c.plugWidth), editorHeight(c.plugHeight) {
    ConstrainEditorSize(editorWidth, editorHeight);
}

void IEditorDelegate::SendControlValueFromDelegate(int, double) {}
void IEditorDelegate::SendControlMsgFromDelegate(int, int, int, const void*) {}
void IEditorDelegate::SendArbitraryMsgFromDelegate(int, int, const void*) {}
void IEditorDelegate::SendMidiMsgFromDelegate(const IMidiMsg&) {}
void IEditorDelegate::SendParameterValueFromDelegate(int, double, bool) {}

void IEditorDelegate::ConstrainEditorSize(int& width, int& height) const {
    // Limits of 0 mean none was configured.
    if (maxWidth > 0) width = std::clamp(width, minWidth, maxWidth);
    if (maxHeight > 0) height = std::clamp(height, minHeight, maxHeight);
}

bool IEditorDelegate::EditorResize(int width, int height) {
    ConstrainEditorSize(width, height);
    if (!ResizeEditorWindow(width, height)) return false;
    editorWidth = width;
    editorHeight = height;
    return true;
}

// Does not call ResizeEditorWindow: the window has already changed, and asking again could send
// the request back to the host.
void IEditorDelegate::SetEditorSizeFromHost(int width, int height) {
    ConstrainEditorSize(width, height);
    editorWidth = width;
    editorHeight = height;
}

WebViewEditorDelegate::WebViewEditorDelegate(IPlugAPIBase& p, const Config& config)
    : IEditorDelegate(config), plug(p) {}

void WebViewEditorDelegate::OnEditorOpen() {
    for (int i = 0; i < plug.NParams(); ++i)
        SendParameterValueFromDelegate(i, plug.GetParam(i)->GetNormalized(), true);
}

void WebViewEditorDelegate::SendControlValueFromDelegate(int ctrlTag, double normalized) {
    EvaluateJavaScript(pageCall("SCVFD", std::to_string(ctrlTag) + "," + jsNumber(normalized)));
}

void WebViewEditorDelegate::SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize,
                                                       const void* data) {
    // A null pointer is accepted with size 0; the page then gets an empty string.
    if (dataSize < 0 || (dataSize > 0 && !data)) return;
    EvaluateJavaScript(pageCall("SCMFD", std::to_string(ctrlTag) + "," + std::to_string(msgTag) + "," +
                                             std::to_string(dataSize) + ",'" + Base64Encode(data, dataSize) +
                                             "'"));
}

void WebViewEditorDelegate::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data) {
    if (dataSize < 0 || (dataSize > 0 && !data)) return;
    EvaluateJavaScript(pageCall("SAMFD", std::to_string(msgTag) + "," + std::to_string(dataSize) + ",'" +
                                             Base64Encode(data, dataSize) + "'"));
}

void WebViewEditorDelegate::SendMidiMsgFromDelegate(const IMidiMsg& msg) {
    EvaluateJavaScript(pageCall("SMMFD", std::to_string(msg.status) + "," + std::to_string(msg.data1) + "," +
                                             std::to_string(msg.data2)));
}

void WebViewEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
    const IParam* p = plug.GetParam(paramIdx);
    if (!p) return;
    const double x = normalized ? value : p->ToNormalized(value);
    EvaluateJavaScript(pageCall("SPVFD", std::to_string(paramIdx) + "," + jsNumber(x)));
}

bool WebViewEditorDelegate::OnWebMessage(const char* text) {
    if (!text) return false;
    // With exceptions off, text that is not JSON yields a discarded value, which the object test
    // refuses along with arrays and bare numbers.
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return false;
    const auto kind = message.find("msg");
    if (kind == message.end() || !kind->is_string()) return false;
    const std::string& name = kind->get_ref<const std::string&>();

    if (name == "BPCFUI" || name == "EPCFUI" || name == "SPVFUI") {
        int index = -1;
        if (!intMember(message, "paramIdx", index) || !plug.GetParam(index)) return false;
        if (name == "BPCFUI") {
            plug.BeginInformHostOfParamChange(index);
        } else if (name == "EPCFUI") {
            plug.EndInformHostOfParamChange(index);
        } else {
            const auto value = message.find("value");
            if (value == message.end() || !value->is_number()) return false;
            const double x = value->get<double>();
            if (!std::isfinite(x)) return false;
            plug.SetParameterValue(index, x);
        }
        return true;
    }
    if (name == "SAMFUI") {
        int msgTag = 0, ctrlTag = -1;
        if (!intMember(message, "msgTag", msgTag)) return false;
        // ctrlTag is optional: the result is ignored and -1 stays when the member is missing or
        // not a whole number.
        intMember(message, "ctrlTag", ctrlTag);
        std::string data;
        const auto encoded = message.find("data");
        if (encoded != message.end()) {
            if (!encoded->is_string() || !Base64Decode(encoded->get_ref<const std::string&>(), data))
                return false;
        }
        // Missing data arrives as size 0. The pointer leads into a local string, so a hook that
        // keeps the bytes must copy them.
        return OnMessage(msgTag, ctrlTag, static_cast<int>(data.size()), data.data());
    }
    if (name == "SMMFUI") {
        int status = 0, d1 = 0, d2 = 0;
        // A status byte must have its top bit set. A missing or out-of-range data byte becomes 0
        // instead of sinking the message: 0x90, 60, 200 is passed on as 0x90, 60, 0.
        if (!intMember(message, "statusByte", status) || status < 0x80 || status > 0xFF) return false;
        if (!intMember(message, "dataByte1", d1) || d1 < 0 || d1 > 0x7F) d1 = 0;
        if (!intMember(message, "dataByte2", d2) || d2 < 0 || d2 > 0x7F) d2 = 0;
        OnMidiMsgUI(IMidiMsg(0, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(d1),
                             static_cast<std::uint8_t>(d2)));
        return true;
    }
    return false;
}

bool WebViewEditorDelegate::OnMessage(int, int, int, const void*) {
    return false;
}

void WebViewEditorDelegate::OnMidiMsgUI(const IMidiMsg&) {}

namespace {
constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const void* data, int size) {
    std::string out;
    if (size <= 0 || !data) return out;
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.reserve(static_cast<std::size_t>(size + 2) / 3 * 4);
    // Three bytes make 24 bits, cut into four 6-bit indexes; a short last group is filled with
    // zero bits and '='. The single byte 77 gives indexes 19 and 16, so "TQ==".
    for (int i = 0; i < size; i += 3) {
        const int n = std::min(3, size - i);
        std::uint32_t v = static_cast<std::uint32_t>(p[i]) << 16;
        if (n > 1) v |= static_cast<std::uint32_t>(p[i + 1]) << 8;
        if (n > 2) v |= p[i + 2];
        out += base64Alphabet[(v >> 18) & 63];
        out += base64Alphabet[(v >> 12) & 63];
        out += n > 1 ? base64Alphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? base64Alphabet[v & 63] : '=';
    }
    return out;
}

bool Base64Decode(const std::string& text, std::string& out) {
    // After a failure out may still hold the bytes decoded before the bad character.
    out.clear();
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t v = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // Only at the end, at most two.
            if (i + 2 < text.size() || ++padding > 2) return false;
            continue;
        }
        if (padding) return false;
        const char* at = std::find(base64Alphabet, base64Alphabet + 64, c);
        if (at == base64Alphabet + 64) return false;
        // v is never cleared: old bits shift out of the top, and only the newest 8 to 12 matter.
        // For "TQ==", 19 << 6 | 16 is 1232 with 12 bits; shifted right by 4 it gives 77, and the 4
        // bits left over are dropped.
        v = (v << 6) | static_cast<std::uint32_t>(at - base64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return true;
}

} // namespace iplug

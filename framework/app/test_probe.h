#pragma once
// For tests of the running application only, off unless the probe variable is set: one JSON request
// per line on standard input, one JSON line per answer or event on standard output.
//   {"id":N,"eval":"<async function body>"}  ->  {"id":N,"ok":true|false,"result":<JSON or error text>}
//   {"id":N,"state":true}                    ->  {"id":N,"ok":true,"result":{window state}}
//   {"id":N,"choose":{"<label>":"<id>",...}} ->  {"id":N,"ok":true|false}: the open preferences take
//                                                these choices and are confirmed
// Events: {"event":"loaded"}, {"event":"failed","error":...}, {"event":"screenshot","path":...}.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace iplug {

class TestProbe {
public:
    struct Handlers {
        std::function<void(const std::string& body, std::function<void(bool, const std::string&)> done)> eval;
        std::function<nlohmann::json()> state;
        std::function<bool(const nlohmann::json& choices)> choose;
    };

    explicit TestProbe(Handlers handlers);
    ~TestProbe();
    TestProbe(const TestProbe&) = delete;
    TestProbe& operator=(const TestProbe&) = delete;

    void event(const nlohmann::json& e);

private:
    void line(const std::string& text);
    static void write(const nlohmann::json& value);

    Handlers handlers;
    std::string pending;
    unsigned watch = 0;
};

} // namespace iplug

#pragma once
// While one lives, the program's log lines (iplug::LogLine) are kept here instead of written out.
#include <mutex>
#include <string>
#include <vector>

#include "framework/log.h"

namespace tarven::test {

class RecordedLog {
public:
    RecordedLog() {
        take();
        iplug::SetLogSink(&record);
    }
    ~RecordedLog() { iplug::SetLogSink(nullptr); }
    RecordedLog(const RecordedLog&) = delete;
    RecordedLog& operator=(const RecordedLog&) = delete;

    // The lines so far, taken out.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex());
        std::vector<std::string> out;
        out.swap(lines());
        return out;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> kept;
        return kept;
    }
    static void record(const std::string& line) {
        std::lock_guard lock(mutex());
        lines().push_back(line);
    }
};

} // namespace tarven::test

#pragma once
// A folder of its own for one test, removed with everything in it at the end; and child processes
// started without a shell.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarven::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::string file(const std::string& name) const { return (root / name).string(); }
    // Writes the bytes to name (folders created as needed) and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    static std::string read(const std::string& path);

private:
    std::filesystem::path root;
};

// Runs a program found on PATH to its end, its output discarded; its exit status, or -1 when it did
// not start.
int runProgram(const std::vector<std::string>& argv);

// One line read from fd, without its line break; what was read past it stays in `pending`. Nothing on
// the end of the stream or after timeoutMs.
std::optional<std::string> readLineFrom(int fd, std::string& pending, int timeoutMs);

// A program running beside the test, with its standard input and output on pipes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess(); // closes its input, then ends it by its pid if it has not ended
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid > 0; }
    // One line of its output without the line break; "" on end or after timeoutMs.
    std::string readLine(int timeoutMs = 20000);

private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string pending;
};

} // namespace tarven::test

/*
 * Gives tests a scratch directory removed with its object, and two ways to run programs:
 * runProgram() waits for an exit code, while ChildProcess keeps pipes open for a conversation.
 * Both build their argument arrays with argvOf() and pass on the current environment. Lines from a
 * child come through readLineFrom(), which keeps unread bytes between calls.
 */
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarven::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "tarven-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    fs::remove_all(root, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
    const fs::path p = root / name;
    // Lets name contain subdirectories, such as "a/b.txt".
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

std::string TempDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    return write(name, std::string(bytes.begin(), bytes.end()));
}

// A file that can't be opened reads as an empty string.
std::string TempDir::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {
// The pointers lead into args, which must stay alive and unchanged until the spawn call is done.
// The closing null marks the end of the array.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}
} // namespace

// Returns the exit code, or -1 when the program couldn't be started or was ended by a signal.
int runProgram(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    auto raw = argvOf(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other programs spawned later; the dup2 copies on 0 and
    // 1 stay open in the child.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = argv;
    auto raw = argvOf(args);
    pid_t child = 0;
    const int rc = posix_spawnp(&child, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; while it held out[1], reading would never reach end of
    // file.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    pid = child;
    toChild = in[1];
    fromChild = out[0];
}

ChildProcess::~ChildProcess() {
    // Closing the input first gives a child that reads to end of file its cue to quit.
    if (toChild >= 0) close(toChild);
    if (pid > 0) {
        // A moment to end by itself once its input closed, then asked to, then stopped.
        auto waitFor = [&](int ms) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            int status = 0;
            // Zero means still running; a reaped child or an error ends the wait.
            while (waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                poll(nullptr, 0, 10);
            }
            return true;
        };
        if (!waitFor(1000)) {
            kill(pid, SIGTERM);
            if (!waitFor(3000)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    if (fromChild >= 0) close(fromChild);
}

// With pending "a\nb", the first call returns "a" and leaves "b", which waits for its newline. A
// buffered line is returned even with a timeout of 0.
std::optional<std::string> readLineFrom(int fd, std::string& pending, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto nl = pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fd < 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// A timeout, end of output and a blank line all come back as an empty string.
std::string ChildProcess::readLine(int timeoutMs) {
    return readLineFrom(fromChild, pending, timeoutMs).value_or("");
}

} // namespace tarven::test

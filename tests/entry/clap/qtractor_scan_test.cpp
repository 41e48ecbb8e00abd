// Debian's Qtractor plug-in scanner loads the built module in its own process and lists it: it
// reads "CLAP:<file>" lines on standard input and prints one line per plug-in it could create and
// initialise, fields split by '|'.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

const char* const scanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = line.find(sep, start);
        out.push_back(line.substr(start, at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// Runs the scanner with `input` on its standard input; its standard output, read until it ends or
// 60 s have passed. Its exit status goes to `status`.
std::string runScanner(const std::string& input, int& status) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(scanner), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, scanner, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    std::string text;
    if (rc == 0) {
        const ssize_t wrote = write(in[1], input.data(), input.size());
        (void)wrote;
    }
    close(in[1]);
    if (rc != 0) {
        close(out[0]);
        status = -1;
        return "";
    }
    pollfd p{out[0], POLLIN, 0};
    for (int waited = 0; waited < 60000; waited += 100) {
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return text;
}

} // namespace

TEST(QtractorScanner, ListsThePluginWithItsNameAndPorts) {
    if (access(scanner, X_OK) != 0) {
        if (std::getenv("TARVEN_REQUIRE_ALL")) FAIL() << scanner << " is missing (package qtractor)";
        GTEST_SKIP() << scanner << " is missing (package qtractor)";
    }
    int status = 0;
    const std::string output = runScanner(std::string("CLAP:") + TARVEN_CLAP_MODULE + "\n", status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;

    std::vector<std::string> ours;
    for (const std::string& line : split(output, '\n'))
        if (line.rfind("CLAP|", 0) == 0) ours.push_back(line);
    ASSERT_EQ(ours.size(), 1u) << output;
    // type | name | audio in:out | MIDI in:out | controls in:out | flags | file | index | id
    const std::vector<std::string> fields = split(ours[0], '|');
    ASSERT_GE(fields.size(), 9u) << ours[0];
    EXPECT_EQ(fields[1], "TARVEN Configurator");
    EXPECT_EQ(fields[2], "0:2");
    EXPECT_EQ(fields[3], "1:1");
    EXPECT_EQ(fields[4], "77:0");
    EXPECT_EQ(fields[6], TARVEN_CLAP_MODULE);
    EXPECT_EQ(fields[7], "0");
    const std::vector<std::string> flags = split(fields[5], ',');
    for (const char* flag : {"GUI", "EXT"})
        EXPECT_NE(std::find(flags.begin(), flags.end(), flag), flags.end()) << flag << " in " << fields[5];
}

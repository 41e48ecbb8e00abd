#pragma once
// The program's own log. Every line goes through one process-wide sink, whole: standard error by
// default, which is the standalone's terminal; a plug-in module, living in a host's process, sets a
// sink of its own, and a wrapper whose host has a log offers the lines of its instance's work there
// first (LogRoute).
#include <string>

namespace iplug {

// Takes one line, without its newline. Called from any thread at once: it never waits and never
// throws.
using LogSink = void (*)(const std::string& line);

// Null puts the default back. A sink in a module must be taken out before the module is unloaded.
void SetLogSink(LogSink sink);
// One line of the program: to the route of this thread when one takes it, else to the sink.
void LogLine(const std::string& line);

// The default sink: the line and its newline in one write to standard error.
void LogToStandardError(const std::string& line);

// Points this process's standard output and error (and so its children's) at a pipe whose lines a
// thread of its own hands to the sink set by SetLogSink; with none set they are dropped, since the
// default would write them back into the pipe. For a program whose streams nobody reads: false, and
// nothing changed, when the pipe cannot be made.
bool SendStandardStreamsToLog();

// Sends one message as a datagram to the system log's socket at socketPath (/dev/log), as syslog()
// formats it, without waiting: false, and the message dropped, when the socket is missing or full.
bool SendToSystemLog(const char* socketPath, const std::string& ident, const std::string& message);

// While one lives, the lines logged on its thread are offered to take(context, line) first; those it
// returns false for go on to the sink. Routes nest.
class LogRoute {
public:
    using Take = bool (*)(const void* context, const std::string& line);
    LogRoute(Take take, const void* context);
    ~LogRoute();
    LogRoute(const LogRoute&) = delete;
    LogRoute& operator=(const LogRoute&) = delete;

private:
    Take beforeTake;
    const void* beforeContext;
};

} // namespace iplug

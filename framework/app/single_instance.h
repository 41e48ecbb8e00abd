#pragma once
// One running standalone per user and bundle name. The first start holds a lock file (flock, so a
// crash releases it) and listens on a unix socket beside it; a later start finds the lock taken, asks
// the first one over the socket to bring its window to the front, and ends.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace iplug {

class SingleInstance {
public:
    enum class Role { Primary, Secondary, Unanswered, Failed };

    // `dir` holds the lock and the socket (the user's runtime folder when empty).
    SingleInstance(const std::string& bundleName, const std::string& dir = "");
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Primary: this process holds the guard. Secondary: another one does and was asked to come to
    // the front (it answered). Unanswered: another one holds it (a lock outlives no process) but did
    // not answer. Failed: the guard could not be used; the caller runs on without it.
    Role acquire(std::string& error);
    // Primary only: calls `raise` on the main loop whenever a later start asks. Callers are served
    // from the main loop without waiting on them; one that has not asked within about a second is
    // dropped, and so is the oldest of more than a few at once.
    void listen(std::function<void()> raise);

    const std::string& socketPath() const { return sockPath; }

private:
    struct Peer;
    bool askPrimary(std::string& error);
    void accept();
    void drop(Peer* peer);

    std::string lockPath;
    std::string sockPath;
    int lockFd = -1;
    int listenFd = -1;
    unsigned watch = 0;
    std::function<void()> onRaise;
    std::vector<std::unique_ptr<Peer>> peers;
};

} // namespace iplug

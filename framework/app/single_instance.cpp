/*
 * Keeps one process per user and bundle name by means of a lock file and a unix socket beside it.
 * acquire() tries the lock once: the winner opens the listening socket, a loser turns client,
 * sends one request line and waits for the answer. On the winner's side listen() hooks the socket
 * into the GLib main loop, accept() makes a Peer for a caller, and drop() is the one place where a
 * Peer ends. The lock alone decides who is first; the socket only carries the request, so its
 * failure does not cost the Primary role.
 */
#include "framework/app/single_instance.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace iplug {

namespace {

// Both messages are one line and are compared whole, newline included. The newline tells the
// reader that the message is complete, since a stream socket may deliver it in pieces.
constexpr char kRaise[] = "raise\n";
constexpr char kDone[] = "ok\n";
// How long a later start waits for the first one to answer; it may be busy starting up.
constexpr int kAnswerMs = 20000;
// How long the first one waits for a caller to ask, and how many callers it serves at once.
constexpr unsigned kAskMs = 1000;
constexpr std::size_t kMaxPeers = 8;

// Refuses a path that does not fit instead of cutting it, because a cut path would name another
// socket. The terminator needs a byte too: with the 108 bytes Linux gives sun_path, 107 characters
// are the longest path accepted.
bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads until `want` arrived, the peer closed, or the time ran out.
bool readAnswer(int fd, const char* want, int timeoutMs) {
    std::string got;
    // The deadline is fixed once, so interrupted polls and answers that trickle in do not extend
    // the wait. What is left is rounded down to whole milliseconds, and less than one counts as
    // timed out.
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
    while (got.find('\n') == std::string::npos) {
        const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[16];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got.append(buffer, static_cast<std::size_t>(n));
        // Neither expected line comes near 64 bytes, so a peer that sends more without a newline
        // is given up on.
        if (got.size() > 64) return false;
    }
    return got == want;
}

// Sends until everything is out or the socket fails. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE that would end the process. A failure is not reported here:
// askPrimary notices it when no answer arrives.
void writeAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::send(fd, text, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

SingleInstance::SingleInstance(const std::string& bundleName, const std::string& dir) {
    const std::string folder = dir.empty() ? g_get_user_runtime_dir() : dir;
    lockPath = folder + "/" + bundleName + ".lock";
    sockPath = folder + "/" + bundleName + ".socket";
}

// One caller on the socket, read as its bytes come.
struct SingleInstance::Peer {
    SingleInstance* owner = nullptr;
    int fd = -1;
    std::string got;
    unsigned readWatch = 0;
    unsigned timeout = 0;
};

// The peers go first because their GLib sources hold raw pointers into this object. The socket
// file is removed while the lock is still held; after the lock is released a new first start may
// already have bound its own socket at that path.
SingleInstance::~SingleInstance() {
    while (!peers.empty()) drop(peers.front().get());
    if (watch) g_source_remove(watch);
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(sockPath.c_str());
    }
    if (lockFd >= 0) ::close(lockFd); // releases the lock; the file stays for the next start
}

// Takes the lock without waiting and picks the role from the outcome. Only a lock held elsewhere
// (EWOULDBLOCK) leads to askPrimary; any other lock error is Failed. `error` can also be filled
// with Primary, when the lock is held but the socket could not be set up.
SingleInstance::Role SingleInstance::acquire(std::string& error) {
    gchar* folder = g_path_get_dirname(lockPath.c_str());
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    // O_CLOEXEC matters for the lock itself: flock belongs to the open file, so a program started
    // from here that inherited the descriptor would keep the lock after this process ended.
    // O_NOFOLLOW makes the open fail when the path is a symbolic link.
    lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        error = "cannot open the single-instance lock " + lockPath + ": " + std::strerror(errno);
        return Role::Failed;
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
        // Whatever socket is there was left by a process that no longer holds the lock.
        ::unlink(sockPath.c_str());
        sockaddr_un address;
        if (!fillAddress(sockPath, address)) {
            error = "the single-instance socket path is too long: " + sockPath;
            // listenFd is still -1 here, so a later listen() stores its handler but sets up no
            // watch.
            return Role::Primary;
        }
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd, 4) != 0) {
            error = "cannot listen on " + sockPath + ": " + std::strerror(errno);
            if (listenFd >= 0) ::close(listenFd);
            listenFd = -1;
        }
        return Role::Primary;
    }
    // Saved at once, because close() may overwrite errno before it is examined.
    const int lockError = errno;
    ::close(lockFd);
    lockFd = -1;
    if (lockError != EWOULDBLOCK) {
        error = std::string("cannot lock ") + lockPath + ": " + std::strerror(lockError);
        return Role::Failed;
    }
    return askPrimary(error) ? Role::Secondary : Role::Unanswered;
}

// Connects, sends the request and waits for the answer. A failed connect is tried again every 50
// ms with a fresh socket until 20 s have passed. The answer then has a time limit of its own, so a
// start can spend about 40 s here in the worst case.
bool SingleInstance::askPrimary(std::string& error) {
    sockaddr_un address;
    if (!fillAddress(sockPath, address)) {
        error = "the single-instance socket path is too long: " + sockPath;
        return false;
    }
    // The first start may hold the lock before its socket listens.
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kAnswerMs) * 1000;
    while (true) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = std::string("cannot make a socket: ") + std::strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            writeAll(fd, kRaise);
            const bool ok = readAnswer(fd, kDone, kAnswerMs);
            ::close(fd);
            if (!ok) error = "the running instance did not answer";
            return ok;
        }
        ::close(fd);
        if (g_get_monotonic_time() >= deadline) {
            error = "the running instance does not listen on " + sockPath;
            return false;
        }
        g_usleep(50 * 1000);
    }
}

void SingleInstance::listen(std::function<void()> raise) {
    // Stored before the early return, so a second call replaces the handler without adding a
    // second watch.
    onRaise = std::move(raise);
    if (listenFd < 0 || watch) return;
    watch = g_unix_fd_add(
        listenFd, G_IO_IN,
        [](int, GIOCondition, gpointer data) -> gboolean {
            static_cast<SingleInstance*>(data)->accept();
            return G_SOURCE_CONTINUE;
        },
        this);
}

// Takes callers until accept4 fails, since several may be waiting behind one wake-up. New peers go
// to the back of the list, so the front is the oldest: with eight held, a ninth caller pushes out
// the first.
void SingleInstance::accept() {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return; // EAGAIN: all taken
        // Only the same user reaches the socket (the folder is private); still, callers that never
        // ask must not pile up.
        if (peers.size() >= kMaxPeers) drop(peers.front().get());
        auto peer = std::make_unique<Peer>();
        peer->owner = this;
        peer->fd = fd;
        // Both sources get the Peer's raw address. It stays valid while the vector grows because
        // the Peer lives on the heap, and drop() removes the sources before it frees the Peer.
        peer->readWatch = g_unix_fd_add(
            fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](int, GIOCondition, gpointer data) -> gboolean {
                auto* p = static_cast<Peer*>(data);
                char buffer[16];
                const ssize_t n = ::recv(p->fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
                if (n > 0) p->got.append(buffer, static_cast<std::size_t>(n));
                const bool line = p->got.find('\n') != std::string::npos;
                // Waits on only while bytes arrive, no line is complete and the size is sane. A
                // hang-up, a read error or more than 64 bytes falls through and ends the peer
                // without an answer.
                if (n > 0 && !line && p->got.size() <= 64) return G_SOURCE_CONTINUE;
                SingleInstance* self = p->owner;
                p->readWatch = 0; // removed by the return below
                if (line && p->got == kRaise) {
                    // Runs before the answer is sent, so "ok" tells the caller that the handler
                    // has returned.
                    if (self->onRaise) self->onRaise();
                    // A few bytes into a fresh socket's buffer; never waits.
                    [[maybe_unused]] const ssize_t sent =
                        ::send(p->fd, kDone, std::strlen(kDone), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                // Frees p, so nothing after this may touch it.
                self->drop(p);
                return G_SOURCE_REMOVE;
            },
            peer.get());
        peer->timeout = g_timeout_add(
            kAskMs,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Peer*>(data);
                p->timeout = 0; // removed by the return below
                p->owner->drop(p);
                return G_SOURCE_REMOVE;
            },
            peer.get());
        peers.push_back(std::move(peer));
    }
}

// Removes whichever sources are still registered, closes the socket and frees the Peer. A source
// that drops its own peer sets its id to 0 first, because its return value already removes it and
// a second removal would name a source that is gone.
void SingleInstance::drop(Peer* peer) {
    if (peer->readWatch) g_source_remove(peer->readWatch);
    if (peer->timeout) g_source_remove(peer->timeout);
    ::close(peer->fd);
    std::erase_if(peers, [peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; });
}

} // namespace iplug

// The services on Linux: libcurl for HTTP, GLib for the user's folders, the dynamic loader for the
// module's own file, xdg-open for the desktop. The toolkit's dialogs and work area are registered.
#include "app/services.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <curl/curl.h>
#include <dlfcn.h>
#include <glib.h>
#include <link.h>
#include <openssl/crypto.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/log.h"
#include "framework/utf16.h"

#ifndef TARVEN_DATA_DIR
// Used when the build sets no data folder; findResourcesDirFrom falls back on it when none of its
// candidates holds the web page.
#define TARVEN_DATA_DIR "/usr/local/share/Brenwick/TARVEN Configurator"
#endif
#ifndef TARVEN_DATA_DIR_FROM_BIN
// Relative to the module's folder: from /opt/x/bin the normalised candidate lies under
// /opt/x/share.
#define TARVEN_DATA_DIR_FROM_BIN "../share/Brenwick/TARVEN Configurator"
#endif

// Handed to posix_spawnp in shellOpen, so the started program inherits this process's environment.
extern char** environ;

namespace tarven {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// HTTP

namespace {

// Milliseconds. httpGet uses it for connecting and, divided by 1000, as the stall time in whole
// seconds, so a fraction of a second would be lost there.
constexpr long timeoutMs = 15000;
constexpr std::size_t maxHostLength = 256;
constexpr std::size_t maxPathLength = 2048;

// Guards caFile, which one thread may set while fetch threads copy it.
std::mutex caMutex;
std::string caFile;

// State of one httpGet, living on its stack. The curl callbacks get its address and run inside
// curl_easy_perform on the same thread, so it needs no lock.
struct Transfer {
    std::vector<std::uint8_t> body;
    long status = 0;
    // Belongs to the current header block only; each status line clears it.
    bool hasLocation = false;
    // The headers of the response that carries the body are in; a failure now breaks the answer off.
    bool finalHeaders = false;
    // Borrowed from httpGet, so that onPrerequest can ask for the scheme of the request at hand.
    CURL* handle = nullptr;
    bool secureSeen = false;
};

// Before every request of a transfer, redirects included: once a request went over https, none may
// go over plain http again (http to https to http is a step down as well).
int onPrerequest(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    char* scheme = nullptr;
    // The string belongs to the curl handle and must not be freed. A request whose scheme cannot
    // be told is stopped, not let through.
    if (curl_easy_getinfo(t.handle, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme)
        return CURL_PREREQFUNC_ABORT;
    // libcurl may report the scheme in upper or lower case.
    const bool secure = g_ascii_strcasecmp(scheme, "https") == 0;
    if (t.secureSeen && !secure) return CURL_PREREQFUNC_ABORT;
    t.secureSeen = t.secureSeen || secure;
    return CURL_PREREQFUNC_OK;
}

// Any other status, such as 304, counts as a final answer even when it carries a Location header.
bool redirectStatus(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// curl calls this once per header line, for interim answers and redirects too. A status line
// starts the state afresh, and the blank line decides whether the answer proper has begun.
// Returning anything but the full length would abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // The data has no terminating NUL, so every look at it is bounded by this length.
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        t.status = 0;
        t.hasLocation = false;
        t.finalHeaders = false;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // Reads at most three digits after the first space: "HTTP/1.1 301 Moved" gives 3, 30,
            // then 301. A line without digits leaves 0.
            for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') break;
                t.status = t.status * 10 + (line[i] - '0');
            }
        }
    } else if (line == "\r\n" || line == "\n") {
        // After a 100 block the real answer's headers are still to come.
        const bool interim = t.status >= 100 && t.status < 200;
        // A 302 with Location is only a step on the way, so a failure after it reads "no
        // connection"; a 302 without one is the final answer.
        t.finalHeaders = !interim && !(redirectStatus(t.status) && t.hasLocation);
    } else if (length >= 9 && g_ascii_strncasecmp(data, "location:", 9) == 0) {
        // The target itself is not kept, since curl follows the redirect on its own.
        t.hasLocation = true;
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t.finalHeaders = true;
    // The stored size never passes the limit, so the subtraction cannot wrap. With 67108860 of
    // 67108864 bytes stored, 4 more are taken and 5 are refused.
    if (length > httpBodyLimit - t.body.size()) return 0; // aborts the transfer
    t.body.insert(t.body.end(), data, data + length);
    return length;
}

// Several fetch threads may arrive together: call_once lets one initialise libcurl while the
// others wait until it is done.
void curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
    std::string scheme;
    bool valid = false;
};

// Splits and checks the address; only http and https with a host are taken.
UrlParts checkUrl(CURLU* handle, const std::string& url) {
    // Every early return leaves valid false, which httpGet reports as "not a valid address" before
    // any connection is tried.
    UrlParts parts;
    // The handle keeps the parsed address, and httpGet fetches from that same handle, so what was
    // checked is what is requested.
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return parts;
    // Copies one part and frees curl's own string; a part that is absent gives nullopt.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    const auto scheme = part(CURLUPART_SCHEME);
    const auto host = part(CURLUPART_HOST);
    const auto path = part(CURLUPART_PATH);
    if (!scheme || !host || host->empty() || host->size() > maxHostLength) return parts;
    // The query is not part of this length, and an address without a path passes.
    if (path && path->size() > maxPathLength) return parts;
    std::string lower = *scheme;
    for (char& c : lower) c = g_ascii_tolower(c);
    if (lower != "http" && lower != "https") return parts;
    parts.scheme = lower;
    parts.valid = true;
    return parts;
}

// Owns copies of what the thread needs, since the caller of startFetchThread may be gone before
// the thread runs.
struct FetchPackage {
    std::string url;
    FetchCallback cb;
};

// Detached threads of this module, so that a plug-in module knows when it may be unloaded. Never
// destroyed, since a detached thread may still end after the program's static objects are gone; kept
// in the module's own storage, so that unloading a plug-in module leaves nothing behind.
struct Detached {
    // Guards both counters, and is the mutex that waiters on `done` release while they sleep.
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    // Only grows, unlike running; a start that failed stays counted.
    std::size_t started = 0;
};

// The object is built in place inside a static byte array, so no destructor is registered for it.
// The static pointer makes the first call build it exactly once, even with threads racing.
Detached& detached() {
    alignas(Detached) static unsigned char storage[sizeof(Detached)];
    static Detached* const state = new (storage) Detached;
    return *state;
}

// Counts a thread that is about to start. It has no destructor on purpose: the count drops in
// detachedEnded, called by the thread itself or by the starter when no thread came up.
struct DetachedCount {
    DetachedCount() {
        Detached& d = detached();
        std::lock_guard<std::mutex> lock(d.mutex);
        ++d.running;
        ++d.started;
    }
};

// Must be the last thing a counted thread does with shared state, as waitForDetachedThreads may
// return once running reaches 0.
void detachedEnded() {
    Detached& d = detached();
    std::lock_guard<std::mutex> lock(d.mutex);
    --d.running;
    // Notified under the lock, so a waiter cannot go on before this thread has finished with the
    // condition variable.
    d.done.notify_all();
}

void fetchThreadMain(FetchPackage* raw) {
    {
        // The inner block destroys the package, and with it whatever the callback captured, before
        // the thread stops being counted.
        std::unique_ptr<FetchPackage> package(raw);
        httpGet(package->url, std::move(package->cb));
    }
    // OpenSSL frees a thread's own state only as the thread exits, after it has stopped counting:
    // freed here, nothing of the fetch outlives the wait for detached threads.
    OPENSSL_thread_stop();
    detachedEnded();
}

} // namespace

// Affects transfers that start later; a running one works with its own copy.
void setHttpCaFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(caMutex);
    caFile = path;
}

void httpGet(const std::string& url, FetchCallback cb) {
    curlGlobalInit();
    // Declared before the easy handle, so it is destroyed after it on every path.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> address(curl_url(), curl_url_cleanup);
    const UrlParts parts = address ? checkUrl(address.get(), url) : UrlParts{};
    if (!parts.valid) {
        cb(false, {}, "not a valid address");
        return;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) {
        cb(false, {}, "no connection");
        return;
    }
    std::string ca;
    {
        // Copied, so that the lock is not held through a transfer that may last long.
        std::lock_guard<std::mutex> lock(caMutex);
        ca = caFile;
    }
    Transfer transfer;
    CURL* h = easy.get();
    transfer.handle = h;
    // curl uses this handle without copying it, so the address must live until the transfer ends.
    curl_easy_setopt(h, CURLOPT_CURLU, address.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "TARVEN Configurator");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for time-outs, which would be unsound with transfers on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect must not leave http and https (no local files) nor step down from https.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, parts.scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect ends the transfer, and the caller gets "no connection".
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // The redirect option above looks only at the first scheme. For http to https to http it would
    // allow the last step; onPrerequest stops it.
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onPrerequest);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    // Makes curl fail on a status of 400 or more instead of delivering the error page as a body.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // Send and receive time-outs: nothing moved for 15 s.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Less than 1 byte per second for 15 seconds ends the transfer. There is no limit on the total
    // time, so a slow answer that keeps moving goes on.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeoutMs / 1000);
    // Refuses early when the server announces too large a size; onBody catches bodies whose size
    // was not announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(httpBodyLimit));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Closes the connection before the callback, which may take its time.
    easy.reset();

    std::string error;
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        error = "HTTP " + std::to_string(status);
        transfer.body.clear();
    } else if (rc != CURLE_OK) {
        // The bytes received so far stay in the body, so the callback can get a partial one
        // together with ok false.
        error = transfer.finalHeaders ? "the answer broke off" : "no connection";
    } else if (status >= 400 || status <= 0) {
        // Also catches a transfer curl calls successful though no status is known, which reads
        // "HTTP 0".
        error = "HTTP " + std::to_string(status < 0 ? 0 : status);
        transfer.body.clear();
    } else if (transfer.body.empty()) {
        // A success without any bytes, such as a 204, is reported as a failure.
        error = "empty answer";
    }
    const bool ok = error.empty();
    cb(ok, std::move(transfer.body), std::move(error));
}

void startFetchThread(const std::string& url, FetchCallback cb) {
    auto package = std::make_unique<FetchPackage>(FetchPackage{url, std::move(cb)});
    // Counted before the thread exists; otherwise a wait could see 0 between the start and the
    // thread's first step.
    DetachedCount count;
    try {
        // Until the constructor returns, the package still belongs to this function, so a failed
        // start frees it here.
        std::thread thread(fetchThreadMain, package.get());
        package.release(); // the thread owns it now
        thread.detach();
    } catch (...) {
        detachedEnded();
        throw;
    }
}

bool waitForDetachedThreads(int timeoutMs) {
    Detached& d = detached();
    std::unique_lock<std::mutex> lock(d.mutex);
    // The condition is tested before sleeping, so a time of 0 merely asks whether any thread runs.
    return d.done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&d] { return d.running == 0; });
}

std::size_t detachedThreadsStarted() {
    Detached& d = detached();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.started;
}

// ---------------------------------------------------------------------------------------------
// Dialogs

namespace {

// Guards the handler, the route and the services. Users copy the function and call it after
// unlocking, so a dialog's code may use the setters without deadlock.
std::mutex servicesMutex;
DialogHandler dialogHandler;
DialogRoute dialogRoute;

SystemServices systemServices;

std::string runSystemDialog(const DialogRequest& request) {
    std::function<std::string(const DialogRequest&)> dialog;
    {
        std::lock_guard<std::mutex> lock(servicesMutex);
        dialog = systemServices.dialog;
    }
    // To the caller this looks like a cancel.
    if (!dialog) {
        debugLog("no system dialog can be shown here");
        return "";
    }
    std::string path = dialog(request);
    // Only the file name is searched for a dot: "/a.b/Bank" with extension "x" becomes
    // "/a.b/Bank.x", while "Bank.v2" stays as it is.
    if (!path.empty() && request.kind == DialogRequest::Kind::Save && !request.defaultExtension.empty() &&
        fs::path(path).filename().string().find('.') == std::string::npos) {
        path += "." + request.defaultExtension;
    }
    return path;
}

void runDialog(const DialogRequest& request, const PathCallback& callback) {
    DialogHandler handler;
    DialogRoute route;
    {
        std::lock_guard<std::mutex> lock(servicesMutex);
        handler = dialogHandler;
        route = dialogRoute;
    }
    // The handler goes first, then the route, then the system. Only the route may answer after
    // this function has returned.
    if (!handler && route) {
        route(request, callback);
        return;
    }
    std::string path = handler ? handler(request) : runSystemDialog(request);
    if (callback) callback(path);
}

// Extensions come without a dot: "x" gives "*.x".
std::vector<std::string> patternsOf(const std::vector<std::string>& extensions) {
    std::vector<std::string> patterns;
    for (const auto& ext : extensions) patterns.push_back("*." + ext);
    return patterns;
}

} // namespace

void setDialogHandler(DialogHandler handler) {
    std::lock_guard<std::mutex> lock(servicesMutex);
    dialogHandler = std::move(handler);
}

void setDialogRoute(DialogRoute route) {
    std::lock_guard<std::mutex> lock(servicesMutex);
    dialogRoute = std::move(route);
}

void registerSystemServices(SystemServices services) {
    std::lock_guard<std::mutex> lock(servicesMutex);
    systemServices = std::move(services);
}

std::string documentsFolder() {
    // The string belongs to GLib and is not freed; it is null when the user has no such folder
    // configured.
    const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (!dir || !*dir) return "";
    std::error_code ec;
    // With the error code, a folder that cannot be examined gives "" instead of an exception.
    return fs::is_directory(dir, ec) ? std::string(dir) : std::string();
}

void openFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                    PathCallback callback) {
    DialogRequest request;
    request.kind = DialogRequest::Kind::Open;
    request.title = title;
    // Without extensions the request keeps an empty filter name, and every file may be shown.
    if (!extensions.empty()) {
        request.filterName = "TARVEN files";
        request.patterns = patternsOf(extensions);
    }
    request.startFolder = documentsFolder();
    runDialog(request, callback);
}

void saveFileDialog(const std::string& title, const std::string& name, const std::string& extension,
                    PathCallback callback) {
    DialogRequest request;
    request.kind = DialogRequest::Kind::Save;
    request.title = title;
    request.filterName = "TARVEN files";
    request.patterns = {"*." + extension};
    request.proposedName = name;
    request.defaultExtension = extension;
    request.startFolder = documentsFolder();
    runDialog(request, callback);
}

void openFolderDialog(const std::string& title, PathCallback callback) {
    DialogRequest request;
    request.kind = DialogRequest::Kind::Folder;
    request.title = title;
    request.acceptLabel = "Import";
    request.startFolder = documentsFolder();
    runDialog(request, callback);
}

// ---------------------------------------------------------------------------------------------
// Resources folder

std::string moduleFilePath(const void* addressInModule) {
    Dl_info info{};
    link_map* map = nullptr;
    // RTLD_DL_LINKMAP makes the loader store its own record of the module, which is not ours to
    // free. The call returns 0 when the address lies in no loaded module.
    if (!dladdr1(addressInModule, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return "";
    std::error_code ec;
    if (!map || !map->l_name || !*map->l_name) {
        // The main program: the loader only knows it by argv[0].
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : exe.string();
    }
    // The loader's name may be relative to the working directory, so it is made absolute; if that
    // fails it is returned as it stands.
    fs::path file = fs::absolute(map->l_name, ec);
    return ec ? std::string(map->l_name) : file.string();
}

std::string installedResourcesDir() {
    return TARVEN_DATA_DIR;
}

std::string findResourcesDirFrom(const std::string& moduleFile) {
    if (!moduleFile.empty()) {
        const fs::path dir = fs::path(moduleFile).parent_path();
        // Then the installed layout, seen from the module's folder: the prefix given when installing
        // need not be the one the build was configured with.
        for (const fs::path& candidate : {dir / "Resources", dir.parent_path() / "Resources",
                                          (dir / TARVEN_DATA_DIR_FROM_BIN).lexically_normal()}) {
            // A candidate that cannot be examined counts as missing, and the search goes on.
            std::error_code ec;
            if (fs::exists(candidate / "web" / "index.html", ec)) return candidate.string();
        }
    }
    return installedResourcesDir();
}

std::string findResourcesDir(const void* addressInModule) {
    // With no address given, this function's own one stands in: in a plug-in it leads to the
    // plug-in's file, not to the host program.
    const void* address = addressInModule ? addressInModule : reinterpret_cast<const void*>(&moduleFilePath);
    return findResourcesDirFrom(moduleFilePath(address));
}

// ---------------------------------------------------------------------------------------------
// Screen, environment, log, desktop

int dipHeight(int devicePixels, int dpi) {
    if (dpi <= 0) dpi = 96;
    // Widened first, since the product would overflow an int above 22369621 pixels.
    const long long scaled = static_cast<long long>(devicePixels) * 96;
    // Half the divisor is added to round: 1000 pixels at 144 dpi give (96000 + 72) / 144 = 667.
    return static_cast<int>((scaled + dpi / 2) / dpi);
}

int workAreaHeight() {
    std::function<int()> query;
    {
        std::lock_guard<std::mutex> lock(servicesMutex);
        query = systemServices.workAreaHeight;
    }
    const int height = query ? query() : 0;
    return height > 0 ? height : 900;
}

std::string getEnvUtf8(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

void debugLog(const std::string& message) {
    iplug::LogLine("TARVEN Configurator: " + message);
}

void shellOpen(const std::string& target) {
    // Started directly, never through a shell: the target is one argument, whatever it holds.
    std::string program = shellOpenProgram;
    // The argument array wants writable characters, hence the copies.
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // Searches PATH for the program. On failure there is no child, so nothing to wait for.
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    try {
        // The reaper counts as a detached thread, so waitForDetachedThreads also waits for the
        // opened program to end.
        DetachedCount count;
        try {
            std::thread([pid] {
                int status = 0;
                // A signal may interrupt the wait, which is then repeated; any other error ends
                // it.
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
                detachedEnded();
            }).detach();
        } catch (...) {
            // The count was already raised, but no thread came up to lower it.
            detachedEnded();
            throw;
        }
    } catch (...) {
        // Without a reaper thread the child stays a zombie until we exit; nothing else is lost.
    }
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16

std::u16string utf8ToWide(const std::string& text) {
    return iplug::Utf8ToUtf16(text);
}

std::string wideToUtf8(const std::u16string& text) {
    return iplug::Utf16ToUtf8(text.data(), text.size());
}

} // namespace tarven

/*
 * Opens a plug-in library and supplies the objects that the plug-in calls back into. A test runs
 * Module in a fixed order: load, entry, getFactory, then exit and unload once the factory is
 * released, because the function pointers lead into the mapped library. The host objects keep
 * their data in public containers, which a test fills or inspects directly while the plug-in
 * reaches the same data through the interface methods. They share a count that starts at 1, so a
 * test can compare it afterwards to find references that were not given back.
 */
#pragma once
// A small VST3 host for the tests: loads the bundle's module with dlopen and gives the plug-in the
// host objects a real host would (host context, streams, parameter changes, event lists).
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "framework/vst3/vst3_abi.h"

namespace vst3test {

using namespace vst3;

// Nothing is closed automatically when a Module goes out of scope, so whoever loads it must also
// call exit and unload.
struct Module {
    void* handle = nullptr;
    IPluginFactory* (*getFactory)() = nullptr;
    bool (*entry)(void*) = nullptr;
    bool (*exit)() = nullptr;
    std::string error;

    // Returns true only when all three entry points were found. If one is missing the library
    // stays open and handle stays set. RTLD_NOW makes unresolved functions fail here and not at
    // their first call, and RTLD_LOCAL keeps the module's symbols from serving libraries loaded
    // later.
    bool load(const std::string& path) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror clears its message when it is read, so it is called once and kept. It may
            // return null, from which a std::string must not be built.
            const char* e = dlerror();
            error = e ? e : "dlopen failed";
            return false;
        }
        // Runs after dlopen, because only then does the loader's list contain the libraries the
        // module depends on.
        pinLibrariesOf(path);
        getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
        entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
        if (!getFactory || !entry || !exit) error = "an entry point is missing";
        return getFactory && entry && exit;
    }
    // The system libraries the module brought in stay loaded when it goes, as in a real host; only
    // the module itself is unloaded.
    static void pinLibrariesOf(const std::string& module) {
        // The callback must be a plain C function pointer, so the lambda captures nothing and gets
        // the path through the data argument. The const_cast only satisfies that signature, as the
        // string is just read.
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* data) {
                const auto* own = static_cast<const std::string*>(data);
                // Entries without a name, such as the main program, are skipped. The module is
                // recognised by comparing text, so the path must be spelled as the loader lists
                // it, or the module would be pinned as well and survive unload. NOLOAD with
                // NODELETE marks a library that is already mapped without loading a new one.
                if (info->dlpi_name && *info->dlpi_name && *own != info->dlpi_name)
                    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
                // A non-zero value would end the walk at this entry.
                return 0;
            },
            const_cast<std::string*>(&module));
    }
    void unload() {
        if (handle) dlclose(handle);
        // Clearing the handle makes a second unload harmless. The three function pointers keep
        // their old addresses and must not be called any more.
        handle = nullptr;
    }
};

// Reference counting shared by the host objects; they live on the test's stack, so the count is
// only watched, never used to delete.
template <class... Interfaces> class HostObject : public Interfaces... {
public:
    uint32 addRef() override { return ++refs; }
    uint32 release() override { return --refs; }
    // The initial 1 stands for the test's own hold on the object. It is atomic because a plug-in
    // may count from several threads.
    std::atomic<int> refs{1};
};

inline std::u16string u16(const char* text) {
    std::u16string out;
    // Going through unsigned char avoids sign extension: the byte 0xE9 becomes 0x00E9 and not
    // 0xFFE9. Each byte makes one unit, so UTF-8 sequences are not decoded.
    for (; *text; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}
inline std::string narrow(const char16_t* text) {
    std::string out;
    // Units from 128 up become a question mark, so a surrogate pair gives two. The text must end
    // in a zero unit.
    for (; *text; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

class HostApplication : public HostObject<IHostApplication> {
public:
    std::u16string name = u16("Test Host");
    tresult queryInterface(const TUID iid, void** obj) override {
        if (uidEqual(iid, FUnknown::iid) || uidEqual(iid, IHostApplication::iid)) {
            // The pointer handed out carries a reference that the caller must release. The other
            // host objects follow the same rule.
            addRef();
            *obj = static_cast<IHostApplication*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    tresult getName(String128 out) override {
        // The size is taken from the type because the parameter itself is only a pointer. Clearing
        // everything first supplies the terminator, as the copy below stops at 127 of the 128
        // units.
        std::memset(out, 0, sizeof(String128));
        std::memcpy(out, name.data(), std::min<std::size_t>(name.size(), 127) * 2);
        return kResultOk;
    }
    tresult createInstance(TUID, TUID, void** obj) override {
        *obj = nullptr;
        return kNotImplemented;
    }
};

class MemoryStream : public HostObject<IBStream> {
public:
    std::vector<uint8> bytes;
    // One position serves both reading and writing, so a stream that was just written has to be
    // moved back before it can be read from the start.
    int64 pos = 0;
    tresult queryInterface(const TUID iid, void** obj) override {
        if (uidEqual(iid, FUnknown::iid) || uidEqual(iid, IBStream::iid)) {
            addRef();
            *obj = static_cast<IBStream*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // A short read still succeeds and reports its size through done: with 10 bytes, position 8 and
    // a request for 4, it copies 2. At or past the end it copies 0.
    tresult read(void* buffer, int32 n, int32* done) override {
        if (n < 0) return kInvalidArgument;
        const int64 left = static_cast<int64>(bytes.size()) - pos;
        const int32 count = static_cast<int32>(std::max<int64>(0, std::min<int64>(n, left)));
        if (count) std::memcpy(buffer, bytes.data() + pos, count);
        pos += count;
        if (done) *done = count;
        return kResultOk;
    }
    tresult write(void* buffer, int32 n, int32* done) override {
        if (n < 0) return kInvalidArgument;
        // Writing replaces bytes in place and grows the buffer only when needed: 4 bytes at
        // position 8 of 10 make it 12 long. After a seek past the end, resize fills the gap with
        // zeros.
        if (static_cast<std::size_t>(pos + n) > bytes.size()) bytes.resize(pos + n);
        if (n) std::memcpy(bytes.data() + pos, buffer, n);
        pos += n;
        if (done) *done = n;
        return kResultOk;
    }
    tresult seek(int64 p, int32 mode, int64* result) override {
        const int64 base = mode == kIBSeekSet   ? 0
                           : mode == kIBSeekCur ? pos
                                                : static_cast<int64>(bytes.size());
        // A target before the start is refused and leaves the position alone, while one past the
        // end is allowed.
        if (base + p < 0) return kInvalidArgument;
        pos = base + p;
        if (result) *result = pos;
        return kResultOk;
    }
    tresult tell(int64* p) override {
        if (p) *p = pos;
        return kResultOk;
    }
};

class ValueQueue final : public HostObject<IParamValueQueue> {
public:
    ParamID id = 0;
    std::vector<std::pair<int32, ParamValue>> points;
    tresult queryInterface(const TUID iid, void** obj) override {
        if (uidEqual(iid, FUnknown::iid) || uidEqual(iid, IParamValueQueue::iid)) {
            addRef();
            *obj = static_cast<IParamValueQueue*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    ParamID getParameterId() override { return id; }
    int32 getPointCount() override { return static_cast<int32>(points.size()); }
    tresult getPoint(int32 i, int32& offset, ParamValue& value) override {
        if (i < 0 || i >= getPointCount()) return kInvalidArgument;
        offset = points[i].first;
        value = points[i].second;
        return kResultOk;
    }
    // Points are kept in the order they are added and are not sorted by offset, so a test that
    // needs time order must add them that way.
    tresult addPoint(int32 offset, ParamValue value, int32& index) override {
        index = getPointCount();
        points.emplace_back(offset, value);
        return kResultOk;
    }
};

class ParameterChanges : public HostObject<IParameterChanges> {
public:
    std::deque<ValueQueue> queues; // addresses stay valid as it grows
    tresult queryInterface(const TUID iid, void** obj) override {
        if (uidEqual(iid, FUnknown::iid) || uidEqual(iid, IParameterChanges::iid)) {
            addRef();
            *obj = static_cast<IParameterChanges*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    int32 getParameterCount() override { return static_cast<int32>(queues.size()); }
    // The pointer belongs to this object and comes without an extra reference. An index out of
    // range gives null.
    IParamValueQueue* getParameterData(int32 i) override {
        return i >= 0 && i < getParameterCount() ? &queues[i] : nullptr;
    }
    // Each id has one queue, so asking again for a known id returns the existing queue and its
    // index.
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override {
        for (std::size_t i = 0; i < queues.size(); ++i)
            if (queues[i].id == id) {
                index = static_cast<int32>(i);
                return &queues[i];
            }
        index = static_cast<int32>(queues.size());
        // The queue is built in place because its atomic count makes it impossible to copy or
        // move.
        queues.emplace_back();
        queues.back().id = id;
        return &queues.back();
    }
    // Two calls with the same id give one queue with two points, not two queues.
    void add(ParamID id, int32 offset, ParamValue value) {
        int32 index = 0, point = 0;
        if (auto* q = addParameterData(id, index)) q->addPoint(offset, value, point);
    }
};

class EventList : public HostObject<IEventList> {
public:
    std::vector<Event> events;
    tresult queryInterface(const TUID iid, void** obj) override {
        if (uidEqual(iid, FUnknown::iid) || uidEqual(iid, IEventList::iid)) {
            addRef();
            *obj = static_cast<IEventList*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    int32 getEventCount() override { return static_cast<int32>(events.size()); }
    tresult getEvent(int32 i, Event& e) override {
        if (i < 0 || i >= getEventCount()) return kInvalidArgument;
        e = events[i];
        return kResultOk;
    }
    tresult addEvent(Event& e) override {
        // Stores a copy, so the caller may reuse its event afterwards.
        events.push_back(e);
        return kResultOk;
    }
};

// Gives null both for a null object and for an interface that is refused. A non-null result
// carries a reference that the caller must release.
template <class T> T* query(FUnknown* object) {
    void* out = nullptr;
    if (!object || object->queryInterface(T::iid.bytes, &out) != kResultOk) return nullptr;
    return static_cast<T*>(out);
}

} // namespace vst3test

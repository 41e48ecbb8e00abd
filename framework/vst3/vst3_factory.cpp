/*
 * Describes the registered plug-in classes to a host and creates their objects. registerClass
 * fills a list that the getClassInfo methods read by index and createInstance searches by class
 * ID. All text goes out through the two copyText overloads, which cut it to the fixed fields of
 * the ABI structs. The factory lives by its own reference count and deletes itself when that
 * reaches zero.
 */
#include "framework/vst3/vst3_factory.h"

#include <algorithm>
#include <cstring>

#include "framework/utf16.h"

namespace vst3 {

void copyText(char8* dest, std::size_t size, const std::string& text) {
    std::memset(dest, 0, size);
    // One byte stays free for the terminator. With size 4 and the bytes a, b, C3, A9, n starts at
    // 3, finds the continuation byte A9, steps back to 2 and copies only "ab".
    std::size_t n = text.size() < size ? text.size() : size - 1;
    // Never end inside a multi-byte sequence.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dest, text.data(), n);
}

void copyText(char16* dest, std::size_t size, const std::string& text) {
    // size counts UTF-16 units here, not bytes, hence the multiplication.
    std::memset(dest, 0, size * sizeof(char16));
    if (size == 0) return;
    const std::u16string wide = iplug::Utf8ToUtf16(text);
    // With size 3 and one letter followed by a surrogate pair, n is 2 and would keep half the
    // pair, so it drops to 1.
    std::size_t n = std::min(wide.size(), size - 1);
    // Never end between the two halves of a pair.
    if (n < wide.size() && n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) --n;
    std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(n), dest);
}

Factory::Factory(FactoryRecord r) : record(std::move(r)) {}

Factory::~Factory() {
    if (hostContext) hostContext->release();
}

void Factory::registerClass(ClassRecord r) {
    // The position in this list is the index the host asks by.
    classes.push_back(std::move(r));
}

tresult Factory::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (uidEqual(iid, FUnknown::iid) || uidEqual(iid, IPluginFactory::iid) ||
        uidEqual(iid, IPluginFactory2::iid) || uidEqual(iid, IPluginFactory3::iid)) {
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    return kNoInterface;
}

uint32 Factory::addRef() {
    return ++refs;
}

// Takes a reference only while the count is above zero, since a plain increment could revive a
// factory already being deleted. A failed exchange reloads seen, so the zero test runs again on
// the current count.
bool Factory::tryAddRef() {
    uint32 seen = refs.load();
    while (seen != 0)
        if (refs.compare_exchange_weak(seen, seen + 1)) return true;
    return false;
}

uint32 Factory::release() {
    const uint32 left = --refs;
    if (left == 0) {
        // Runs before the delete, while the object is still whole.
        if (onLastRelease) onLastRelease(this);
        delete this;
    }
    return left;
}

tresult Factory::getFactoryInfo(PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    copyText(info->vendor, sizeof info->vendor, record.vendor);
    copyText(info->url, sizeof info->url, record.url);
    copyText(info->email, sizeof info->email, record.email);
    info->flags = record.flags;
    return kResultOk;
}

int32 Factory::countClasses() {
    return static_cast<int32>(classes.size());
}

namespace {

// The fields the three class records share; the name is UTF-8 or UTF-16 by the record.
template <class Info> void fillCommon(Info* info, const ClassRecord& c) {
    std::memcpy(info->cid, c.cid.bytes, sizeof info->cid);
    info->cardinality = c.cardinality;
    copyText(info->category, sizeof info->category, c.category);
    // The size is a count of elements: for the UTF-16 name sizeof would give 128, twice the room
    // there is.
    copyText(info->name, PClassInfo::kNameSize, c.name);
}

template <class Info> void fillSecond(Info* info, const ClassRecord& c) {
    info->classFlags = c.classFlags;
    copyText(info->subCategories, sizeof info->subCategories, c.subCategories);
    copyText(info->vendor, PClassInfo2::kVendorSize, c.vendor);
    copyText(info->version, PClassInfo2::kVersionSize, c.version);
    copyText(info->sdkVersion, PClassInfo2::kVersionSize, c.sdkVersion);
}

} // namespace

tresult Factory::getClassInfo(int32 index, PClassInfo* info) {
    if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
    fillCommon(info, classes[index]);
    return kResultOk;
}

tresult Factory::getClassInfo2(int32 index, PClassInfo2* info) {
    if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
    fillCommon(info, classes[index]);
    fillSecond(info, classes[index]);
    return kResultOk;
}

tresult Factory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
    fillCommon(info, classes[index]);
    fillSecond(info, classes[index]);
    return kResultOk;
}

tresult Factory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return kInvalidArgument;
    for (const ClassRecord& c : classes) {
        if (!uidEqual(cid, c.cid)) continue;
        FUnknown* made = nullptr;
        // An exception must not cross into the host, so a throwing creator counts as one that
        // returned null.
        try {
            made = c.create ? c.create(c.context) : nullptr;
        } catch (...) {
            made = nullptr;
        }
        if (!made) return kResultFalse;
        // The new object starts with one reference and queryInterface adds the host's. Dropping
        // the first leaves the host as sole owner, or destroys the object if the interface was
        // refused.
        const tresult result = made->queryInterface(iid, obj);
        made->release();
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    return kNoInterface;
}

tresult Factory::setHostContext(FUnknown* context) {
    // Adding before releasing keeps the context alive when the same one is set again.
    if (context) context->addRef();
    if (hostContext) hostContext->release();
    hostContext = context;
    return kResultOk;
}

} // namespace vst3

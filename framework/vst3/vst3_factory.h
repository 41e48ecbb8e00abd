#pragma once
// The module's class factory: the factory record, its class records and instance creation.
#include <atomic>
#include <string>
#include <vector>

#include "framework/vst3/vst3_abi.h"

namespace vst3 {

struct FactoryRecord {
    std::string vendor;
    std::string url;
    std::string email;
    int32 flags = PFactoryInfo::kUnicode;
};

// Creates one object and returns an interface of it holding one reference, or null.
using CreateFunction = FUnknown* (*)(void* context);

struct ClassRecord {
    Uid cid{};
    int32 cardinality = PClassInfo::kManyInstances;
    std::string category;
    std::string name;
    uint32 classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    CreateFunction create = nullptr;
    void* context = nullptr;
};

class Factory final : public IPluginFactory3 {
public:
    explicit Factory(FactoryRecord record);
    void registerClass(ClassRecord record);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    // A reference for a new caller, unless the count has already reached zero.
    bool tryAddRef();
    tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override;
    tresult getClassInfo(int32 index, PClassInfo* info) override;
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override;
    tresult getClassInfo2(int32 index, PClassInfo2* info) override;
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult setHostContext(FUnknown* context) override;

    // Called once the last reference is gone, before the object is deleted.
    void (*onLastRelease)(Factory*) = nullptr;

private:
    ~Factory();
    FactoryRecord record;
    std::vector<ClassRecord> classes;
    std::atomic<uint32> refs{1};
    FUnknown* hostContext = nullptr;
};

// Copies a UTF-8 text into a fixed field, cut at a character boundary, always terminated.
void copyText(char8* dest, std::size_t size, const std::string& text);
void copyText(char16* dest, std::size_t size, const std::string& text);

} // namespace vst3

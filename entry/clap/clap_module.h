#pragma once
// The state behind the CLAP module entry: the init/deinit count, the path the host gave, the one
// plug-in descriptor, and creation of instances. Kept apart from the exported records so it can be
// driven without loading the module.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/clap/clap_abi.h"

namespace tarven::clapentry {

// The descriptor's texts (build settings and product names).
struct DescriptorTexts {
    std::string id;
    std::string name;
    std::string vendor;
    std::string url;
    std::string manualUrl;
    std::string supportUrl;
    std::string version;
    std::string description;
    std::vector<std::string> features;
};

// A descriptor record together with the texts it points to. Instances share it, so it outlives the
// last deinit for as long as one of them lives.
class Descriptor {
public:
    explicit Descriptor(const DescriptorTexts& texts);
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const iplug::clap::PluginDescriptor* record() const { return &desc; }

private:
    DescriptorTexts texts;
    std::vector<const char*> features;
    iplug::clap::PluginDescriptor desc{};
};

// Builds one instance for a host; null when it could not. Must not throw.
using Maker =
    std::function<const iplug::clap::Plugin*(std::shared_ptr<const Descriptor>, const iplug::clap::Host*)>;

class ClapModule {
public:
    ClapModule(DescriptorTexts texts, Maker maker);

    bool init(const char* pluginPath);
    // True when this was the last deinit of the ones that counted.
    bool deinit();
    std::uint32_t pluginCount() const { return 1; }
    // Null for any index but 0, and outside init..deinit.
    const iplug::clap::PluginDescriptor* descriptor(std::uint32_t index) const;
    // Null unless the id is the descriptor's and the module is initialised.
    const iplug::clap::Plugin* create(const iplug::clap::Host* host, const char* pluginId);

    std::string pluginPath() const;
    int initCount() const;

private:
    const DescriptorTexts texts;
    const Maker maker;
    mutable std::mutex mutex;
    int inits = 0;
    std::string path;
    std::shared_ptr<const Descriptor> current;
    std::mutex createMutex; // instances are built one at a time
};

} // namespace tarven::clapentry

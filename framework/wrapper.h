#pragma once
// What every wrapper derives from: the plug-in's bases joined. A wrapper implements the hooks of
// IPlugAPIBase, IEditorDelegate and IWebView and calls the "for wrappers" entries as its host asks.
#include <memory>

#include "framework/editor.h"
#include "framework/plugin_base.h"
#include "framework/processor.h"

namespace iplug {

class IPlugWrapperBase : public IPlugAPIBase, public WebViewEditorDelegate, public IPlugProcessor {
public:
    IPlugWrapperBase(const InstanceInfo& info, const Config& config)
        : IPlugAPIBase(info, config), WebViewEditorDelegate(static_cast<IPlugAPIBase&>(*this), config),
          IPlugProcessor(config) {}
};

// Made by the plug-in (one per program or module): its object in the wrapper the build chose, or
// null when it could not be made. Never throws.
std::unique_ptr<IPlugWrapperBase> MakePlug(const InstanceInfo& info);

} // namespace iplug

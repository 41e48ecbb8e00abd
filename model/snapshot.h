#pragma once
// The page snapshot written straight to text, for the push on every changed tick.
#include <string>

namespace tarven {

struct Model;

// The same text as jsonText(model.snapshotJson()), written without building the JSON document.
std::string snapshotText(const Model& model);

} // namespace tarven

#pragma once
// Placeholder until the colour engine lands.
namespace velmora {
class TColorManager {};
}  // namespace velmora

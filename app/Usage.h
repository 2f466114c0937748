#pragma once
// A mistake in the command line, raised by whatever part parses it.

#include <stdexcept>

namespace velmora {

// Its text says what is wrong; the command prints it with the usage.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora

#pragma once
// A reader that is not built yet: registered under its class name, but its
// content test never accepts a file. Each lives in its own file here, which
// goes away when the real reader lands.

#include "formats/EzGraphic.h"

#define VELMORA_PENDING_READER(Function, Name)                                               \
    namespace velmora::readers {                                                              \
    const TGraphicClass& Function() {                                                         \
        static const TGraphicClass cls{Name, &TVuvaradEzGraphic::Class, nullptr, nullptr};    \
        return cls;                                                                           \
    }                                                                                         \
    }

#pragma once

// What the tests look at inside the conversions' types, where nothing outside a conversion
// would look: kept here, so that the programs' headers hold no member for the tests alone.

#include "conversion/BlackWhite.h"

namespace tessaro::conversion {

struct TConversionInside {
    // Whether a dither draws its rows in bands on threads of their own.
    static bool Parallel(const TBlackWhiteDither& dither) noexcept {
        return dither.bands_ != nullptr;
    }
};

}  // namespace tessaro::conversion

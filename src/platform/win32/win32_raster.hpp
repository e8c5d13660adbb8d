// Raster capture on Windows' graphics device interface.
#pragma once

#include <memory>

#include "platform/raster.hpp"

namespace tarvex::platform::win32 {

std::shared_ptr<Raster> make_raster();

}  // namespace tarvex::platform::win32

// The OCR setting commands the pages send whenever the user's choice changes.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::document_ocr {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::document_ocr

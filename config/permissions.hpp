// The permission table compiled into the program: which plugin commands each window may call.
#pragma once

#include <memory>
#include <string_view>

#include "framework/permissions.hpp"

namespace tarvex::config {

// The table's source text (JSON), as compiled in.
std::string_view permission_description();

// Built from the compiled-in text; fatal if that text is broken (it is fixed at build time).
std::shared_ptr<const framework::PermissionTable> permission_table();

}  // namespace tarvex::config

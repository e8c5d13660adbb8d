// The back-end the build chose (CMake's TARVEX_PLATFORM), as one bundle of platform services.
#pragma once

#include "platform/known_folders.hpp"
#include "platform/services.hpp"

namespace tarvex::platform {

// Every service, with the known folders as `env` maps them. The sim back-end reads the scene file
// named by TARVEX_SIM_SCENE (through `env`) when set, else one 1920x1080 primary monitor at scale 1
// with a 40 px taskbar at the bottom. A scene that cannot be loaded is reported on standard error
// and the default scene is used.
Services make_services(EnvLookup env = process_env());

// What a document extraction worker reads a file with: processes, known folders, the document
// extraction library and the system's OCR, and no desktop, so that a worker's start builds no
// more than its one parse needs.
Services make_worker_services(EnvLookup env = process_env());

}  // namespace tarvex::platform

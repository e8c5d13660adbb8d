// The system's OCR back-end, registered by document OCR at its start: nothing to start here.
#include "framework/module.hpp"

namespace tarvex::windows_media_ocr {

const framework::Module& module() {
  static const framework::Module declared{.name = "windows_media_ocr"};
  return declared;
}

}  // namespace tarvex::windows_media_ocr

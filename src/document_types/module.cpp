// The document and extraction records: a library the document modules share, with nothing to start.
#include "framework/module.hpp"

namespace tarvex::document_types {

const framework::Module& module() {
  static const framework::Module declared{.name = "document_types"};
  return declared;
}

}  // namespace tarvex::document_types

// Chunking and the extraction library's configuration: a library, with nothing to start.
#include "framework/module.hpp"

namespace tarvex::document_parser {

const framework::Module& module() {
  static const framework::Module declared{.name = "document_parser"};
  return declared;
}

}  // namespace tarvex::document_parser

// Process entry: the worker switch, else the interactive application.
#include "lib/entry.hpp"

int main(int argc, char** argv) {
  return tarvex::lib::process_entry(argc, argv);
}

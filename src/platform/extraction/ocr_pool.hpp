// Recognition of many images at once on threads of our own, as many as the cores this process may
// run on: Tesseract reads one image on one core, so a scan's pages go side by side. Each thread
// keeps its engines between images (loading the models costs more than reading a page).
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/document_extraction.hpp"

namespace tarvex::platform::extraction {

// The cores the process is allowed to run on (its affinity), at least 1.
unsigned allowed_cores();

// What one image gave: the text, or the failure of every stage; `fallback` names the stages that
// failed before one read it ("" when the first stage did).
struct OcrOutcome {
  Result<OcrExtraction> text = fail("not recognised");
  std::string fallback;
};

// Runs `job` on one of the pool's threads; the future holds its outcome. Any thread.
std::future<OcrOutcome> recognize_later(std::function<OcrOutcome()> job);

// Ends the pool's threads (and with them their engines) once their queued jobs are done. Any
// thread but one of the pool's; later jobs run on their caller.
void stop_recognition_threads();

}  // namespace tarvex::platform::extraction

// A document-extraction library for tests: it records each call with its configuration and gives
// the answer the test scripted; its OCR registry can be told to fail listing or registering.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/document_extraction.hpp"

namespace tarvex::platform::testing {

class FakeOcrRegistry final : public OcrRegistry {
 public:
  Result<std::vector<std::string>> names() const override {
    std::lock_guard lock(mu_);
    ++name_lists_;
    if (names_error_) return fail(*names_error_);
    std::vector<std::string> out;
    for (const auto& [name, backend] : backends_) out.push_back(name);
    return out;
  }

  Result<> register_backend(std::shared_ptr<OcrBackend> backend) override {
    const std::string name = backend->name();
    std::lock_guard lock(mu_);
    if (auto refusal = register_errors_.find(name); refusal != register_errors_.end()) {
      return fail(refusal->second);
    }
    if (auto init = backend->initialize(); !init) return init;
    backends_[name] = std::move(backend);
    registered_.push_back(name);
    return {};
  }

  std::shared_ptr<OcrBackend> find(const std::string& name) const override {
    std::lock_guard lock(mu_);
    auto it = backends_.find(name);
    return it == backends_.end() ? nullptr : it->second;
  }

  // Every later `names` fails with `error` (none: lists again).
  void fail_names(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    names_error_ = std::move(error);
  }
  // Registering a back-end of that name fails with `error`.
  void fail_register(const std::string& name, std::string error) {
    std::lock_guard lock(mu_);
    register_errors_[name] = std::move(error);
  }
  // The names registered, in order, a repeat counted again.
  std::vector<std::string> registered() const {
    std::lock_guard lock(mu_);
    return registered_;
  }
  int name_lists() const {
    std::lock_guard lock(mu_);
    return name_lists_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<OcrBackend>> backends_;
  std::vector<std::string> registered_;
  std::optional<std::string> names_error_;
  std::map<std::string, std::string> register_errors_;
  mutable int name_lists_ = 0;
};

class FakeDocumentExtraction final : public DocumentExtraction {
 public:
  struct Call {
    std::filesystem::path path;
    ExtractionConfig config;
  };
  using Answer = std::function<Result<ExtractionAnswer>(const std::filesystem::path&,
                                                        const ExtractionConfig&)>;

  // Without a script every call answers one document whose content is the path.
  explicit FakeDocumentExtraction(Answer answer = {}) : answer_(std::move(answer)) {}

  std::string short_name() const override { return "fake"; }

  Result<ExtractionAnswer> extract_file(const std::filesystem::path& path,
                                        const ExtractionConfig& config) override {
    Answer answer;
    {
      std::lock_guard lock(mu_);
      calls_.push_back({path, config});
      answer = answer_;
    }
    if (answer) return answer(path, config);
    ExtractionAnswer out;
    out.documents.push_back({.content = path.string(), .mime_type = "text/plain"});
    return out;
  }

  OcrRegistry& ocr_registry() override { return registry_; }
  FakeOcrRegistry& registry() { return registry_; }

  void script(Answer answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  Answer answer_;
  std::vector<Call> calls_;
  FakeOcrRegistry registry_;
};

}  // namespace tarvex::platform::testing

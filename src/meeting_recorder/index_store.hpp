// The one writer of `index.json`: every change is made under one lock to the index as the file
// holds it (read again first, so no writer saves a stale copy over another's change) and saved
// by replacing the file whole. The commands and the capture thread both go through it.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "meeting_recorder/meeting_files.hpp"

namespace tarvex::meeting_recorder {

class IndexStore {
 public:
  using Save = std::function<Result<>(const std::filesystem::path&, const MeetingIndex&)>;
  // `save` writes the file; tests hand in one that fails.
  IndexStore(std::filesystem::path folder, MeetingIndex index, Save save = save_meeting_index)
      : folder_(std::move(folder)), memory_(std::move(index)), save_(std::move(save)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // The file's index, which then replaces the copy in memory.
  Result<MeetingIndex> refresh();
  Result<> append(Meeting meeting);
  // Changes the record with this id and saves; "meeting not found: <id>" without one.
  Result<Meeting> update(std::string_view id, const std::function<void(Meeting&)>& change);
  // For a writer whose next save carries the same values again: as `update`, but a failed save
  // does not fail it; the changed record comes back with the save's outcome beside it, and none
  // when no record has this id. Only a file that cannot be read fails it.
  struct Changed {
    Meeting record;
    Result<> saved;
  };
  Result<std::optional<Changed>> update_unless_unsaved(std::string_view id,
                                                       const std::function<void(Meeting&)>& change);
  // Removes every record with this id and saves; the first removed, or none.
  Result<std::optional<Meeting>> remove(std::string_view id);
  // The copy in memory, as last loaded or saved.
  MeetingIndex snapshot() const;
  // Forgets the copy in memory (the data reset deletes the file).
  void clear();

 private:
  // Under the lock: the file's index, changed by `edit` and saved.
  Result<> edit(const std::function<Result<>(MeetingIndex&)>& change);

  std::filesystem::path folder_;
  mutable std::mutex mu_;
  MeetingIndex memory_;
  Save save_;
};

}  // namespace tarvex::meeting_recorder

// The meeting index's one writer.
#include "meeting_recorder/index_store.hpp"

namespace tarvex::meeting_recorder {

// The lock covers both the file read and the assignment to memory_, so no edit can save in between
// and be hidden by an older copy. When the load fails, memory_ keeps its last good index.
Result<MeetingIndex> IndexStore::refresh() {
  std::lock_guard lock(mu_);
  auto index = load_meeting_index(folder_);
  if (!index) return fail(index.error());
  memory_ = *index;
  return index;
}

// The change is made to a local copy of the file's index, so an error from `change` or from the
// save returns with memory_ untouched. `change` runs with mu_ held and must not call back into the
// store.
Result<> IndexStore::edit(const std::function<Result<>(MeetingIndex&)>& change) {
  std::lock_guard lock(mu_);
  auto index = load_meeting_index(folder_);
  if (!index) return fail(index.error());
  if (auto changed = change(*index); !changed) return changed;
  if (auto saved = save_(folder_, *index); !saved) return saved;
  memory_ = std::move(*index);
  return {};
}

Result<> IndexStore::append(Meeting meeting) {
  return edit([&](MeetingIndex& index) -> Result<> {
    index.meetings.push_back(std::move(meeting));
    return {};
  });
}

Result<Meeting> IndexStore::update(std::string_view id,
                                   const std::function<void(Meeting&)>& change) {
  Meeting changed;
  auto ok = edit([&](MeetingIndex& index) -> Result<> {
    Meeting* m = index.find(id);
    if (!m) return fail("meeting not found: " + std::string(id));
    change(*m);
    // Copied out here because `m` points into the index local to edit(), which is gone once edit()
    // returns.
    changed = *m;
    return {};
  });
  if (!ok) return fail(ok.error());
  return changed;
}

Result<std::optional<IndexStore::Changed>> IndexStore::update_unless_unsaved(
    std::string_view id, const std::function<void(Meeting&)>& change) {
  std::lock_guard lock(mu_);
  auto index = load_meeting_index(folder_);
  if (!index) return fail(index.error());
  Meeting* m = index->find(id);
  if (!m) return std::optional<Changed>{};
  change(*m);
  // The record is copied before the save runs, so the caller gets it even when the save fails;
  // memory_ then stays as it was.
  Changed changed{*m, save_(folder_, *index)};
  if (changed.saved) memory_ = std::move(*index);
  return std::optional<Changed>{std::move(changed)};
}

Result<std::optional<Meeting>> IndexStore::remove(std::string_view id) {
  std::optional<Meeting> removed;
  auto ok = edit([&](MeetingIndex& index) -> Result<> {
    std::erase_if(index.meetings, [&](const Meeting& m) {
      if (m.id != id) return false;
      // With duplicate ids the first is reported and all go. With no match the unchanged index is
      // still saved.
      if (!removed) removed = m;
      return true;
    });
    return {};
  });
  if (!ok) return fail(ok.error());
  return removed;
}

MeetingIndex IndexStore::snapshot() const {
  std::lock_guard lock(mu_);
  return memory_;
}

void IndexStore::clear() {
  std::lock_guard lock(mu_);
  memory_ = {};
}

}  // namespace tarvex::meeting_recorder

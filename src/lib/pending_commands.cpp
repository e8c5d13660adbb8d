// The commands whose areas are not built yet. Each row checks its arguments and states as the real
// command will, then answers that the command is not available yet. An area that builds one moves
// its row into its own commands.cpp with a handler.
#include "lib/pending_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_args.hpp"
#include "lib/core_state.hpp"
#include "meeting_recorder/meeting_recorder.hpp"

namespace tarvex::lib {

namespace {

using cmd::DocumentSourceArg;
using cmd::RegisterSourceRequestArg;
using framework::Args;
using framework::not_built;
using framework::States;
using meeting_recorder::MeetingRecorderState;
using I = std::int64_t;
using Str = std::string;
using U64 = std::uint64_t;
// An argument that may be absent, such as `tokenBudget`. Types and names in a row pair up by
// position: `Args<Str, Opt<U64>>` with `{"categoryId", "tokenBudget"}` makes the category a string
// and the budget an optional unsigned number. Adding, removing or reordering a type therefore
// needs the same change in the names.
template <class T>
using Opt = std::optional<T>;
// Short names for the run modes keep the rows below in columns. In this table `Inside` is used by
// the parse cancel, the two OCR settings and the meeting rows.
constexpr auto Inside = framework::Runs::Inside;
// The mode of the remaining rows. A row with no template arguments, such as `get_document_stats`,
// declares neither arguments nor states. The meeting rows spell out an empty `Args<>` because the
// states come second in the template list, after the arguments.
constexpr auto Task = framework::Runs::Task;
using Meetings = States<MeetingRecorderState>;

// clang-format off
constexpr framework::CommandSpec kPending[] = {
    // Dictation and local speech recognition.

    // Assistant agent.
    not_built                                            ("prepare_for_update",                 Task),

    // Document sources, index and watching.
    not_built<Args<Str>>                                 ("cancel_document_parse",              Inside, {"attachId"}),
    not_built<Args<Str, Opt<U64>>>                       ("get_cached_docs_for_category",       Task,   {"categoryId", "tokenBudget"}),
    not_built<Args<Str, Opt<U64>>>                       ("get_cached_docs_metadata_for_category", Task, {"categoryId", "tokenBudget"}),
    not_built                                            ("get_document_stats",                 Task),
    not_built<Args<Str>>                                 ("get_files_for_source",               Task,   {"sourceId"}),
    not_built<Args<std::vector<Str>>>                    ("get_full_document_content",          Task,   {"fileIds"}),
    not_built<Args<Str>>                                 ("get_source",                         Task,   {"sourceId"}),
    not_built<Args<Opt<Str>>>                            ("list_sources",                       Task,   {"categoryId"}),
    not_built<Args<Str>>                                 ("mark_file_ingest_pending",           Task,   {"fileId"}),
    not_built<Args<Str>>                                 ("mark_file_ingested",                 Task,   {"fileId"}),
    not_built<Args<Str>>                                 ("mark_source_files_ingest_pending",   Task,   {"sourceId"}),
    not_built                                            ("parse_bytes_as_text",                Task),
    not_built<Args<Str, Opt<bool>, Opt<bool>, Opt<Str>>> ("parse_document_text",                Task,   {"fileId", "allowOcr", "ignoreSizeLimit", "attachId"}),
    not_built<Args<Str, Opt<bool>, Opt<bool>>>           ("parse_file_path_text",               Task,   {"path", "allowOcr", "ignoreSizeLimit"}),
    not_built<Args<Str>>                                 ("preview_folder_formats",             Task,   {"path"}),
    not_built<Args<RegisterSourceRequestArg>>            ("register_source",                    Task,   {"request"}),
    not_built<Args<Str>>                                 ("remove_source",                      Task,   {"sourceId"}),
    not_built<Args<Str>>                                 ("scan_source_command",                Task,   {"sourceId"}),
    not_built<Args<Str>>                                 ("set_document_ocr_locale",            Inside, {"locale"}),
    not_built<Args<Str>>                                 ("set_document_ocr_quality",           Inside, {"quality"}),
    not_built<Args<DocumentSourceArg>>                   ("update_source",                      Task,   {"source"}),
    not_built                                            ("watch_sources",                      Task),

    // Meetings: the recorder's state stays absent until meetings are built, so these are refused.
    not_built<Args<>, Meetings>                          ("meeting_active",                     Inside),
    not_built<Args<>, Meetings>                          ("meeting_cancel",                     Inside),
    not_built<Args<>, Meetings>                          ("meeting_delete",                     Inside),
    not_built<Args<>, Meetings>                          ("meeting_get",                        Inside),
    not_built<Args<>, Meetings>                          ("meeting_list",                       Inside),
    not_built<Args<>, Meetings>                          ("meeting_rename",                     Inside),
    not_built<Args<>, Meetings>                          ("meeting_start",                      Inside),
    not_built<Args<>, Meetings>                          ("meeting_stop",                       Inside),
};
// clang-format on

}  // namespace

// Gives the rest of the program its view of the table, which is private to this source file. The
// span owns nothing, but the array has static storage, so the view stays valid for the whole run
// and can be kept. The array is also `constexpr`, so its rows are complete before any dynamic
// initialisation, and a caller running that early still sees the full table.
std::span<const framework::CommandSpec> pending_commands() {
  // The span takes its length from the array type, so a row can be added or moved out without a
  // count to update. Rows stand in alphabetical order within their group, which makes a command
  // easy to find when its area is built.
  return kPending;
}

}  // namespace tarvex::lib

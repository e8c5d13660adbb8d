// File dialogs and message boxes of the system.
#include "platform/win32/win32_dialogs.hpp"

#include "platform/win32/win32_util.hpp"

#include <commctrl.h>
#include <shobjidl.h>

#include <optional>
#include <thread>

#include "platform/win32/win32_com.hpp"

namespace tarvex::platform::win32 {

namespace fs = std::filesystem;

namespace {

// Shows the system's open, save and message dialogs and turns the user's answer into a Result.
// Each file pick runs on a short-lived thread with its own COM setup: the dialog is created there,
// configured and shown by one shared helper, and its shell items become plain paths before the
// thread ends. Cancelling a file dialog is a success with nothing in it, while other failures
// become a text. Message boxes run on the caller's thread and use a task dialog only when a button
// has its own label. The one thing kept between calls is the looked-up task dialog function.
std::string dialog_error(const char* what, HRESULT hr) {
  return std::string("cannot show the ") + what + " dialog: " + error_text(static_cast<DWORD>(hr));
}

// The file dialogs want a single-threaded apartment, which a pool thread may not be in.
template <class F>
auto on_own_apartment(F&& run) -> decltype(run()) {
  // Filled by the thread and read only after join(), which also keeps the captured references
  // valid: the caller waits here until the dialog is closed.
  std::optional<decltype(run())> out;
  std::thread([&] {
    // Declared before the call so that it outlives the COM pointers `run` holds, which are
    // released when `run` returns.
    ComScope com;
    out.emplace(run());
  }).join();
  return std::move(*out);
}

std::optional<fs::path> path_of(IShellItem* item) {
  // The system allocates the text and the caller must free it, so it is copied into `path` first.
  // An item with no place in the file system has no such name and gives nullopt.
  PWSTR text = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &text)) || !text) return std::nullopt;
  fs::path path(text);
  CoTaskMemFree(text);
  return path;
}

// Shows the dialog with the file system's items only, the title, the filters as "*.a;*.b" and
// where it starts: the folder of `default_path` (itself when it is a folder) and its file name.
HRESULT show(IFileDialog* dialog, FILEOPENDIALOGOPTIONS options,
             const std::optional<std::string>& title, const std::vector<DialogFilter>& filters,
             const std::optional<fs::path>& default_path) {
  // The dialog's default options are read first and added to, because SetOptions replaces the
  // whole set.
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  if (HRESULT hr = dialog->SetOptions(flags | options | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
      FAILED(hr))
    return hr;
  if (title) dialog->SetTitle(wide(*title).c_str());
  // Owns the strings that the filter specs only point to. It is filled completely before any
  // pointer is taken, since growing the vector could move the strings.
  std::vector<std::pair<std::wstring, std::wstring>> texts;
  for (const auto& filter : filters) {
    std::wstring spec;
    for (const auto& ext : filter.extensions) {
      if (!spec.empty()) spec += L';';
      // The extensions "png" and "jpg" give "*.png;*.jpg", and "*" gives "*.*".
      spec += ext == "*" ? L"*.*" : L"*." + wide(ext);
    }
    // A filter without extensions is dropped, and one without a name shows its pattern instead.
    if (spec.empty()) continue;
    texts.emplace_back(filter.name.empty() ? spec : wide(filter.name), spec);
  }
  if (!texts.empty()) {
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const auto& [name, spec] : texts) specs.push_back({name.c_str(), spec.c_str()});
    if (HRESULT hr = dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
        FAILED(hr))
      return hr;
  }
  if (default_path && !default_path->empty()) {
    std::error_code ec;
    // With `ec` a missing path is simply not a folder and nothing is thrown. "C:\out\new.txt" then
    // starts in "C:\out" with the name "new.txt".
    const bool folder = fs::is_directory(*default_path, ec);
    const fs::path start = folder ? *default_path : default_path->parent_path();
    // A bare "new.txt" has an empty parent, so the dialog picks its own folder and only the name
    // is set. A folder that cannot be opened is passed over in the same way.
    if (start.is_absolute()) {
      ComPtr<IShellItem> item;
      if (SUCCEEDED(SHCreateItemFromParsingName(start.wstring().c_str(), nullptr, IID_IShellItem,
                                                item.put_void())))
        dialog->SetFolder(item.get());
    }
    if (!folder && default_path->has_filename())
      dialog->SetFileName(default_path->filename().wstring().c_str());
  }
  return dialog->Show(nullptr);
}

// This is a failure code too, so callers must compare with it before they test FAILED, or a cancel
// would be reported as an error.
constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

Result<std::vector<fs::path>> show_open(const OpenDialogOptions& o) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, dialog.put_void());
  if (SUCCEEDED(hr))
    hr = show(dialog.get(),
              (o.multiple ? FOS_ALLOWMULTISELECT : 0u) | (o.directory ? FOS_PICKFOLDERS : 0u),
              o.title, o.directory ? std::vector<DialogFilter>{} : o.filters, o.default_path);
  // An empty list means the user cancelled.
  if (hr == kCancelled) return std::vector<fs::path>{};
  ComPtr<IShellItemArray> items;
  if (SUCCEEDED(hr)) hr = dialog->GetResults(items.put());
  if (FAILED(hr)) return fail(dialog_error("open", hr));
  DWORD count = 0;
  items->GetCount(&count);
  std::vector<fs::path> paths;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    // An item that cannot be read or has no file system path is left out, and the rest are still
    // returned.
    if (FAILED(items->GetItemAt(i, item.put()))) continue;
    if (auto path = path_of(item.get())) paths.push_back(std::move(*path));
  }
  return paths;
}

Result<std::optional<fs::path>> show_save(const SaveDialogOptions& o) {
  ComPtr<IFileSaveDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileSaveDialog, dialog.put_void());
  if (SUCCEEDED(hr)) hr = show(dialog.get(), 0, o.title, o.filters, o.default_path);
  if (hr == kCancelled) return std::optional<fs::path>{};
  ComPtr<IShellItem> item;
  if (SUCCEEDED(hr)) hr = dialog->GetResult(item.put());
  if (FAILED(hr)) return fail(dialog_error("save", hr));
  auto path = path_of(item.get());
  // This has to be an error, because an empty optional already means that the user cancelled.
  if (!path) return fail("the chosen item is not a file of the file system");
  return path;
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Only the common controls of version 6 have task dialogs; a program without the manifest that
// asks for them gets none, and the plain box instead.
TaskDialogIndirectFn task_dialog() {
  // Looked up once, on first use, and a null result is remembered too. The module is never freed,
  // so the pointer stays valid.
  static const TaskDialogIndirectFn fn = [] {
    HMODULE module = LoadLibraryW(L"comctl32.dll");
    return module ? reinterpret_cast<TaskDialogIndirectFn>(
                        reinterpret_cast<void*>(GetProcAddress(module, "TaskDialogIndirect")))
                  : nullptr;
  }();
  return fn;
}

// The button's answer. An OK-only box has no other: closed, it answers OK, as the system's does.
Result<bool> labelled_box(TaskDialogIndirectFn show, const MessageDialogOptions& o) {
  // The config and the buttons hold bare pointers into these strings, which must therefore live
  // until `show` returns.
  const std::wstring title = wide(o.title.value_or(""));
  const std::wstring message = wide(o.message);
  const bool yes_no = o.buttons == MessageButtons::YesNo;
  const std::wstring ok = wide(o.ok_label.value_or(yes_no ? "Yes" : "OK"));
  const std::wstring cancel = wide(o.cancel_label.value_or(yes_no ? "No" : "Cancel"));
  std::vector<TASKDIALOG_BUTTON> buttons{{yes_no ? IDYES : IDOK, ok.c_str()}};
  if (o.buttons != MessageButtons::Ok)
    buttons.push_back({yes_no ? IDNO : IDCANCEL, cancel.c_str()});
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  // A Yes/No box, like the system's, can only be answered.
  if (o.buttons == MessageButtons::Ok) config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = o.kind == MessageKind::Error     ? TD_ERROR_ICON
                       : o.kind == MessageKind::Warning ? TD_WARNING_ICON
                                                        : TD_INFORMATION_ICON;
  config.pszContent = message.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  int pressed = 0;
  if (HRESULT hr = show(&config, &pressed, nullptr, nullptr); FAILED(hr))
    return fail(dialog_error("message", hr));
  return o.buttons == MessageButtons::Ok || pressed == IDOK || pressed == IDYES;
}

class Win32Dialogs final : public Dialogs {
 public:
  Result<std::vector<fs::path>> pick_open(const OpenDialogOptions& options) override {
    return on_own_apartment([&] { return show_open(options); });
  }
  Result<std::optional<fs::path>> pick_save(const SaveDialogOptions& options) override {
    // Capturing `options` by reference works because the call does not return before the thread
    // has ended.
    return on_own_apartment([&] { return show_save(options); });
  }
  Result<bool> show_message(const MessageDialogOptions& o) override {
    // A plain message box cannot rename its buttons. Without task dialogs the labels are dropped
    // and the standard buttons appear.
    if (o.ok_label || o.cancel_label)
      if (auto show = task_dialog()) return labelled_box(show, o);
    UINT type = o.kind == MessageKind::Error     ? MB_ICONERROR
                : o.kind == MessageKind::Warning ? MB_ICONWARNING
                                                 : MB_ICONINFORMATION;
    type |= o.buttons == MessageButtons::YesNo      ? MB_YESNO
            : o.buttons == MessageButtons::OkCancel ? MB_OKCANCEL
                                                    : MB_OK;
    const int pressed =
        MessageBoxW(nullptr, wide(o.message).c_str(), wide(o.title.value_or("")).c_str(), type);
    // MessageBoxW returns 0 only when it fails; otherwise it returns the id of the button.
    if (pressed == 0) return fail("cannot show the message box: " + last_error_text());
    return o.buttons == MessageButtons::Ok || pressed == IDOK || pressed == IDYES;
  }
};

}  // namespace

std::shared_ptr<Dialogs> make_dialogs() {
  return std::make_shared<Win32Dialogs>();
}

}  // namespace tarvex::platform::win32

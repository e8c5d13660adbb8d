// The sim back-end under the conformance suites: a default simulated world for each test.
#include <cstdlib>

#include "platform/conformance/conformance.hpp"
#include "platform/desktop.hpp"
#include "platform/desktop_stage.hpp"
#include "platform/native_windows.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"

namespace tarvex::platform::conformance {

// Builds a simulated back-end and drives its windows by turning each helper call into desktop
// calls or JSON actions. The world made here is reachable later from the services alone, which is
// how the editor helper finds it again. The open functions return null when a step fails, and
// otherwise an owner whose destructor takes the window away. The user functions imitate input from
// outside the program: they go through the desktop's stage, except for dropped files, which need
// the concrete sim desktop.
Backend make_backend() {
  auto world = sim::SimWorld::create();
  if (!world) std::abort();
  return Backend{"sim", sim::make_sim_services(*world)};
}

namespace {

class SimTestWindow final : public TestWindow {
 public:
  SimTestWindow(std::shared_ptr<Desktop> desktop, WindowId id)
      : desktop_(std::move(desktop)), id_(id) {}
  ~SimTestWindow() override { (void)desktop_->destroy(id_); }
  NativeWindow handle() const override { return native_handle(id_); }

 private:
  // Shared, so the destructor can still reach the desktop if the Backend that opened the window
  // has gone first.
  std::shared_ptr<Desktop> desktop_;
  WindowId id_;
};

// The sim's own editor as another application, closed as the user would.
class SimEditWindow final : public TestWindow {
 public:
  SimEditWindow(std::shared_ptr<sim::SimWorld> world, WindowId id)
      : world_(std::move(world)), id_(id) {}
  // Closing goes in as a scripted action on the world, not as a desktop call by an owner; a
  // refusal is ignored, as a destructor has no one to tell.
  ~SimEditWindow() override { (void)world_->act({{"type", "close"}, {"window", id_}}); }
  NativeWindow handle() const override { return native_handle(id_); }

 private:
  std::shared_ptr<sim::SimWorld> world_;
  WindowId id_;
};

}  // namespace

std::unique_ptr<TestWindow> open_edit(Backend& backend, const std::string& text, std::size_t anchor,
                                      std::size_t caret, bool password) {
  auto world = sim::SimWorld::of(backend.services);
  if (!world) return nullptr;
  auto id =
      world->open_editor({{"text", text}, {"focused", true}, {"uia", {{"password", password}}}});
  if (!id) return nullptr;
  // The owner is made before the selection is set, so that a failure in the next step closes the
  // editor on the way out.
  auto window = std::make_unique<SimEditWindow>(world, *id);
  // Anchor and caret are passed as given, not sorted: 9 and 6 make a selection drawn backwards.
  if (!world->act({{"type", "editor"}, {"window", *id}, {"anchor", anchor}, {"caret", caret}}))
    return nullptr;
  return window;
}

std::unique_ptr<TestWindow> open_window(Backend& backend, const std::string& title, Rect bounds) {
  auto desktop = backend.services.desktop();
  if (!desktop) return nullptr;
  WindowSpec spec;
  spec.title = title;
  // The default scene's monitor has scale 1: logical and physical pixels agree.
  spec.position = LogicalPoint{static_cast<double>(bounds.x), static_cast<double>(bounds.y)};
  // With no decorations the inner size is the whole window, so bounds of 64 by 40 cover just that
  // much of the screen.
  spec.inner_size =
      LogicalSize{static_cast<double>(bounds.width), static_cast<double>(bounds.height)};
  spec.decorations = false;
  auto id = desktop->create_window(spec);
  if (!id) return nullptr;
  // White, as the Windows back-end's window class paints its windows.
  if (auto sim = std::dynamic_pointer_cast<sim::SimDesktop>(desktop))
    (void)sim->set_fill(*id, 0xFFFFFF);
  return std::make_unique<SimTestWindow>(desktop, *id);
}

void user_close(Backend& backend, WindowId id) {
  (void)backend.services.desktop_stage()->act(Json{{"type", "close"}, {"window", id}});
}

void user_move(Backend& backend, WindowId id, Point to) {
  (void)backend.services.desktop_stage()->act(
      Json{{"type", "move"}, {"window", id}, {"x", to.x}, {"y", to.y}});
}

void user_drop(Backend& backend, WindowId id, const std::vector<std::string>& paths) {
  // On a desktop of another type the cast gives null and nothing is dropped.
  if (auto desktop = std::dynamic_pointer_cast<sim::SimDesktop>(backend.services.desktop()))
    (void)desktop->drop_files(id, paths);
}

void user_switch_theme(Backend& backend, WindowId) {
  (void)backend.services.desktop_stage()->act(Json{{"type", "theme"}, {"theme", "dark"}});
}

}  // namespace tarvex::platform::conformance

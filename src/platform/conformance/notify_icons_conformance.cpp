// The notification area as both back-ends must give it: icons added, changed and deleted by id.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/conformance/conformance.hpp"
#include "platform/input.hpp"
#include "platform/notify_icons.hpp"

namespace tarvex::platform::conformance {
namespace {

// A one-colour image of four bytes a pixel, as add() needs it: side 16 gives 16 * 16 * 4 = 1024
// bytes.
NotifyIconImage square(std::uint32_t side, std::uint8_t shade) {
  NotifyIconImage image{side, side, {}};
  for (std::uint32_t i = 0; i < side * side; ++i)
    image.rgba.insert(image.rgba.end(), {shade, 0x40, 0x80, 0xFF});
  return image;
}

class NotifyIconsConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    icons_ = backend_.services.notify_icons();
    ASSERT_TRUE(icons_);
  }
  void TearDown() override {
    // These are the ids the tests use. One that was already removed only gives an error, which is
    // ignored.
    if (icons_)
      for (std::uint32_t id : {1u, 2u, kMaxNotifyIconId}) (void)icons_->remove(id);
  }

  Backend backend_;
  std::shared_ptr<NotifyIcons> icons_;
};

TEST_F(NotifyIconsConformance, AnIconIsAddedChangedAndDeletedOnce) {
  ASSERT_TRUE(icons_->add(1, square(16, 0x10), "Tarvex conformance", {}));
  // An id in use is refused even with another image and tooltip; changes go through set_image and
  // set_tooltip.
  EXPECT_FALSE(icons_->add(1, square(16, 0x20), "twice", {}));
  ASSERT_TRUE(icons_->add(2, square(32, 0x30), "a second icon", {}));
  EXPECT_TRUE(icons_->set_image(1, square(32, 0x40)));
  EXPECT_TRUE(icons_->set_tooltip(1, "Tarvex — changed ✓"));
  EXPECT_TRUE(icons_->set_tooltip(1, std::string(300, 'x')));  // cut, not refused
  EXPECT_TRUE(icons_->remove(1));
  EXPECT_FALSE(icons_->remove(1));
  EXPECT_FALSE(icons_->set_image(1, square(16, 0x50)));
  EXPECT_FALSE(icons_->set_tooltip(1, "gone"));
  // On an icon that is there, this call lasts until the user answers. For a deleted one it must
  // fail instead of opening a menu.
  EXPECT_FALSE(icons_->show_menu(1, {NotifyMenuItem{1, "Open"}}, Point{10, 10}));
  // Deleting icon 1 left icon 2 alone.
  EXPECT_TRUE(icons_->set_tooltip(2, "still there"));
  EXPECT_TRUE(icons_->remove(2));
  // A deleted id may be added again.
  EXPECT_TRUE(icons_->add(1, square(16, 0x60), "again", {}));
  EXPECT_TRUE(icons_->remove(1));
}

TEST_F(NotifyIconsConformance, BadImagesAndIdsAreRefused) {
  NotifyIconImage short_of_bytes = square(16, 0);
  // Leaves 1023 bytes where a 16 by 16 image needs 1024.
  short_of_bytes.rgba.pop_back();
  EXPECT_FALSE(icons_->add(1, short_of_bytes, "short", {}));
  EXPECT_FALSE(icons_->add(1, NotifyIconImage{}, "empty", {}));
  EXPECT_FALSE(icons_->add(kMaxNotifyIconId + 1, square(16, 0), "too high", {}));
  // Id 1 was used in two refused calls above; this shows that neither left an icon behind.
  EXPECT_FALSE(icons_->remove(1));  // nothing was added
  // The limit itself is a valid id; one above it was refused.
  ASSERT_TRUE(icons_->add(kMaxNotifyIconId, square(16, 0), "highest", {}));
  EXPECT_FALSE(icons_->set_image(kMaxNotifyIconId, short_of_bytes));
  // An item that can be chosen may not have id 0. In the menu test below, 0 appears only on the
  // separating line.
  EXPECT_FALSE(icons_->show_menu(kMaxNotifyIconId, {NotifyMenuItem{0, "no command"}}, Point{}));
  EXPECT_TRUE(icons_->remove(kMaxNotifyIconId));
}

// The user's keys on an open popup menu: arrows move the highlight over the items (not the
// lines), Return chooses, Escape dismisses.
TEST_F(NotifyIconsConformance, APopupMenuAnswersTheUsersKeys) {
  auto input = backend_.services.input();
  ASSERT_TRUE(input);
  ASSERT_TRUE(icons_->add(1, square(16, 0x70), "menu", {}));
  const std::vector<NotifyMenuItem> items{
      {7, "First"}, {0, "", true, true}, {8, "Second & more"}, {9, "Third"}};
  struct Case {
    std::vector<std::uint16_t> keys;
    // Empty means the menu was dismissed without a choice, which is a successful answer and not an
    // error.
    std::optional<std::uint32_t> answer;
  };
  // Nothing is highlighted at first, so one Down reaches First (7), and two pass over the line to
  // Second (8). Up starts from the bottom and reaches Third (9).
  for (const Case& c :
       {Case{{vk::kEscape}, std::nullopt}, Case{{vk::kDown, vk::kReturn}, 7},
        Case{{vk::kDown, vk::kDown, vk::kReturn}, 8}, Case{{vk::kUp, vk::kReturn}, 9}}) {
    SCOPED_TRACE(c.keys.size());
    // show_menu() returns only when the menu closes, so it runs on another thread while this one
    // sends the keys.
    auto answer = std::async(std::launch::async, [&] {
      return icons_->show_menu(1, items, Point{300, 300});
    });
    // The menu takes a moment to open; the keys go once it has had it.
    ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    std::vector<InputEvent> presses;
    // Each key is pressed and released before the next, so two Downs count as two steps.
    for (std::uint16_t code : c.keys) {
      presses.push_back(key(code, true));
      presses.push_back(key(code, false));
    }
    ASSERT_TRUE(input->send(presses));
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // The future of std::async waits for its task when destroyed, so leaving with the menu open
      // would hang the test. Escape is repeated until the call returns.
      while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
        (void)input->send({key(vk::kEscape, true), key(vk::kEscape, false)});
      ADD_FAILURE() << "the menu did not answer the keys";
      continue;
    }
    auto got = answer.get();
    // Two layers are checked: first that the call worked, then whether an item was chosen and
    // which.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.answer);
  }
}

}  // namespace
}  // namespace tarvex::platform::conformance

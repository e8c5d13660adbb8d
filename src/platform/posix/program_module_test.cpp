// The program's modules found by name beside the program or in the build's output folder, and
// what a missing module or entry says.
#include "platform/program_module.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvex::platform::posix {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

TEST(ProgramModuleTest, AnEntryIsFoundAndAMissingModuleOrEntrySaysWhy) {
  auto painter = program_module_entry("libtarvex_sim_paint.so", "tarvex_sim_painter");
  ASSERT_TRUE(painter) << painter.error();
  EXPECT_NE(*painter, nullptr);
  // Found the second time too, from the module already loaded.
  auto again = program_module_entry("libtarvex_sim_paint.so", "tarvex_sim_painter");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *painter);

  auto no_entry = program_module_entry("libtarvex_sim_paint.so", "no_such_entry");
  ASSERT_FALSE(no_entry);
  EXPECT_THAT(no_entry.error(), HasSubstr("no no_such_entry"));

  // Both places are tried, and each says why it failed.
  auto no_module = program_module_entry("libtarvex_no_such_module.so", "tarvex_sim_painter");
  ASSERT_FALSE(no_module);
  EXPECT_THAT(no_module.error(), AllOf(HasSubstr("libtarvex_no_such_module.so is not loaded: "),
                                       HasSubstr("; "), HasSubstr("No such file")));
}

}  // namespace
}  // namespace tarvex::platform::posix

// The list of modules the build generates, as set-up and the command table read it.
#include "lib/modules.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarvex::lib {
namespace {

TEST(Modules, EachIsNamedOnceAndEveryNeedIsAnEarlierModule) {
  std::set<std::string_view> earlier;
  for (const framework::Module* module : modules()) {
    ASSERT_FALSE(module->name.empty());
    EXPECT_FALSE(earlier.contains(module->name)) << module->name << " is listed twice";
    for (std::string_view need : module->needs) {
      EXPECT_TRUE(earlier.contains(need))
          << module->name << " needs " << need << ", which is not listed before it";
    }
    EXPECT_EQ(module->reset == nullptr, module->reset_name.empty())
        << module->name << ": a data reset goes with the name its failure line shows";
    earlier.insert(module->name);
  }
}

}  // namespace
}  // namespace tarvex::lib

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "platform/socket.h"

namespace orvane::platform {
namespace {

// The console's connection bound rests on this count: at the limit, with no descriptor left to
// list the others with, every one counts as in use (counting none would raise the bound just
// when nothing is left).
TEST(DescriptorUse, AProcessWithNoDescriptorLeftCountsEveryOneInUse) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const DescriptorUse now = descriptor_use();
  ASSERT_GT(now.open, 0u);
  rlimit low = before;
  low.rlim_cur = now.open + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);
  const DescriptorUse full = descriptor_use();
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(full.limit, now.open + 8);
  EXPECT_EQ(full.open, full.limit);
  // With room again the count is the real one.
  EXPECT_EQ(descriptor_use().open, now.open);
}

}  // namespace
}  // namespace orvane::platform

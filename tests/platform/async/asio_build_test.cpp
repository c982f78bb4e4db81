/*
 * Runs one coroutine on an io_context and checks that its completion handler has stored the
 * returned 42 once run() is back.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace asio = boost::asio;

TEST(AsioBuild, CoroutineRunsToCompletion) {
  asio::io_context io;
  int value = 0;
  asio::co_spawn(io, []() -> asio::awaitable<int> { co_return 42; },
                 [&](std::exception_ptr, int v) { value = v; });
  io.run();
  EXPECT_EQ(value, 42);
}

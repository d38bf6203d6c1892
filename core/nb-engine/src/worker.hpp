// CPU-heavy steps of a sync run (applying a page of records, a pass over a vault's records) run on
// a thread of the run's environment, so the network runtime's thread keeps serving the other
// requests in flight.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "nb_base/environment.hpp"

namespace nb_engine::detail {

// Runs `work` on a thread of `environment` and resumes the caller on its executor with what it
// returned (or rethrows what it threw). `work` must own everything it touches: the thread holds
// it, and nothing else, until it ends. The wait cannot be cancelled, so a run that is cancelled
// meanwhile stops at its next request, after the work: nothing of the run writes once it has
// ended. Without an environment, or a thread of it to be had, the work runs on the caller's
// thread.
template <class Work>
auto run_step(nb_base::Environment* environment, Work work) -> asio::awaitable<decltype(work())> {
  using Result = decltype(work());
  auto executor = co_await asio::this_coro::executor;
  auto done = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::exception_ptr, std::optional<Result>)>(
      [executor, environment](auto handler, Work job_work) {
        using Handler = decltype(handler);
        struct Job {
          Work work;
          Handler handler;
          asio::any_io_executor resume_on;  // counts as work of the executor until it is used
          void run() {
            std::exception_ptr error;
            std::optional<Result> result;
            {
              Work owned = std::move(work);
              try {
                result.emplace(owned());
              } catch (...) {
                error = std::current_exception();
              }
            }  // what the work held goes before its caller resumes
            asio::post(resume_on, [h = std::move(handler), error, r = std::move(result)]() mutable {
              std::move(h)(error, std::move(r));
            });
            resume_on = asio::any_io_executor();
          }
        };
        auto job = std::make_shared<Job>(
            Job{std::move(job_work), std::move(handler),
                asio::prefer(executor, asio::execution::outstanding_work.tracked)});
        if (!environment || !environment->schedule([job] { job->run(); })) job->run();
      },
      asio::use_awaitable, std::move(work));
  co_return std::move(*done);
}

}  // namespace nb_engine::detail

#include "runtime/actor/class_s.h"

#include "common/log.h"
#include "runtime/executor/asio.h"

namespace qor::runtime::actor {

namespace asio = boost::asio;
namespace persistence = context::persistence;

namespace class_s_detail {
constexpr std::string_view TARGET = "qor_runtime::context::actor::class_s";

asio::awaitable<Result<void>> run_write(persistence::PendingWrite write, const ActorDeps& deps) {
  if (!deps.runtime) co_return write.run();
  auto shared = std::make_shared<persistence::PendingWrite>(std::move(write));
  auto aw = executor::run_blocking(*deps.runtime, [shared] { return shared->run(); });
  co_return co_await std::move(aw);
}
}  // namespace class_s_detail

asio::awaitable<Result<void>> persist_fail_closed(const PerContextState& s, const ActorDeps& deps) {
  if (!deps.persist.persistence) co_return Result<void>{};
  LiveState live(s);
  auto write = persistence::persist_state_fail_closed(live, deps.persist, s.context_id);
  auto aw = class_s_detail::run_write(std::move(write), deps);
  co_return co_await std::move(aw);
}

asio::awaitable<Result<void>> persist_best_effort(const PerContextState& s, const ActorDeps& deps) {
  if (!deps.persist.persistence) co_return Result<void>{};
  LiveState live(s);
  auto write = persistence::persist_state_best_effort(live, deps.persist, s.context_id, "qor_runtime::context::actor");
  auto aw = class_s_detail::run_write(std::move(write), deps);
  co_return co_await std::move(aw);
}

ClassSCommitToken::~ClassSCommitToken() {
  if (!committed_) {
    persistence::record_persistence_failure();
    log::error(class_s_detail::TARGET, "Class-S change dropped without its fail-closed write",
               {{"context_id", context_id_}});
  }
}

asio::awaitable<Result<void>> ClassSCommitToken::commit(const PerContextState& s, const ActorDeps& deps) && {
  committed_ = true;
  co_return co_await persist_fail_closed(s, deps);
}

}  // namespace qor::runtime::actor

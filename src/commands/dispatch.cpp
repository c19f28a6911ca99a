#include "commands/dispatch.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/log.h"
#include "core/messages.h"
#include "core/worker_pool.h"

namespace pimbrel::commands {
namespace {
std::string type_name(const Json& v) { return v.type_name(); }

// Guarantees one reply: a responder dropped without answering answers with an error.
class OnceResponder {
public:
  explicit OnceResponder(Responder r, std::string command) : respond_(std::move(r)), command_(std::move(command)) {}
  ~OnceResponder() {
    if (!done_.exchange(true) && respond_)
      respond_(fail(fmt::format(fmt::runtime(messages::command_body_failed), command_, "no reply")));
  }
  void operator()(Result<Reply> r) {
    if (!done_.exchange(true)) respond_(std::move(r));
  }
private:
  Responder respond_;
  std::string command_;
  std::atomic<bool> done_{false};
};
}  // namespace

Call::Call(std::string command, std::string window, Json args)
    : command_(std::move(command)), window_(std::move(window)), args_(std::move(args)) {}

const Json* Call::find(std::string_view key) const {
  const Json* v = json::member(args_, key);
  return (v && !v->is_null()) ? v : nullptr;
}

std::string Call::missing(std::string_view key) const {
  return fmt::format(fmt::runtime(messages::command_missing_arg), command_, command_, command_, key);
}

std::string Call::invalid(std::string_view key, std::string_view detail) const {
  return fmt::format(fmt::runtime(messages::command_invalid_arg), command_, command_,
                     fmt::format("invalid value for key {}: {}", key, detail));
}

#define PIMBREL_READ(TYPE, CHECK, GET, WANT)                                   \
  const Json* v = find(key);                                                    \
  if (!v) return fail(missing(key));                                           \
  if (!(CHECK)) return fail(invalid(key, fmt::format("invalid type: {}, expected {}", type_name(*v), WANT))); \
  return GET;

#define PIMBREL_READ_OPT(TYPE, CHECK, GET, WANT)                               \
  const Json* v = find(key);                                                    \
  if (!v) return std::optional<TYPE>{};                                        \
  if (!(CHECK)) return fail(invalid(key, fmt::format("invalid type: {}, expected {}", type_name(*v), WANT))); \
  return std::optional<TYPE>{GET};

Result<std::string> Call::read_text(std::string_view key) const {
  PIMBREL_READ(std::string, v->is_string(), v->get<std::string>(), "a string")
}
Result<std::optional<std::string>> Call::read_opt_text(std::string_view key) const {
  PIMBREL_READ_OPT(std::string, v->is_string(), v->get<std::string>(), "a string")
}
Result<bool> Call::read_bool(std::string_view key) const {
  PIMBREL_READ(bool, v->is_boolean(), v->get<bool>(), "a boolean")
}
Result<std::optional<bool>> Call::read_opt_bool(std::string_view key) const {
  PIMBREL_READ_OPT(bool, v->is_boolean(), v->get<bool>(), "a boolean")
}
Result<double> Call::read_number(std::string_view key) const {
  PIMBREL_READ(double, v->is_number(), v->get<double>(), "a number")
}
Result<std::optional<double>> Call::read_opt_number(std::string_view key) const {
  PIMBREL_READ_OPT(double, v->is_number(), v->get<double>(), "a number")
}
Result<std::int64_t> Call::read_int(std::string_view key) const {
  PIMBREL_READ(std::int64_t, v->is_number_integer() && (!v->is_number_unsigned() || v->get<std::uint64_t>() <= INT64_MAX),
               v->get<std::int64_t>(), "an integer")
}
Result<std::optional<std::int64_t>> Call::read_opt_int(std::string_view key) const {
  PIMBREL_READ_OPT(std::int64_t, v->is_number_integer() && (!v->is_number_unsigned() || v->get<std::uint64_t>() <= INT64_MAX),
                   v->get<std::int64_t>(), "an integer")
}
Result<std::uint64_t> Call::read_uint(std::string_view key) const {
  PIMBREL_READ(std::uint64_t, v->is_number_unsigned(), v->get<std::uint64_t>(), "an unsigned integer")
}
Result<std::optional<std::uint64_t>> Call::read_opt_uint(std::string_view key) const {
  PIMBREL_READ_OPT(std::uint64_t, v->is_number_unsigned(), v->get<std::uint64_t>(), "an unsigned integer")
}
#undef PIMBREL_READ
#undef PIMBREL_READ_OPT

Result<Json> Call::read_value(std::string_view key) const {
  const Json* v = json::member(args_, key);
  if (!v) return fail(missing(key));
  return *v;
}

Result<std::vector<std::string>> Call::read_text_list(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_array()) return fail(invalid(key, fmt::format("invalid type: {}, expected a sequence", type_name(*v))));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string())
      return fail(invalid(key, fmt::format("invalid type: {}, expected a string", type_name(item))));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Json> Call::read_record(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_object()) return fail(invalid(key, fmt::format("invalid type: {}, expected a map", type_name(*v))));
  return *v;
}

Result<Reply> run_body(const Row& row, const Call& call, Context& context) {
  try {
    return row.body(call, context);
  } catch (const std::exception& e) {
    log::line(row.name, e.what());
    return fail(fmt::format(fmt::runtime(messages::command_body_failed), row.name, e.what()));
  } catch (...) {
    log::line(row.name, "unknown exception");
    return fail(fmt::format(fmt::runtime(messages::command_body_failed), row.name, "unknown exception"));
  }
}

struct Dispatcher::InFlight {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t running = 0;
  bool closed = false;
};

Dispatcher::Dispatcher(std::span<const Row> rows, Context& context, core::WorkerPool& pool)
    : rows_(rows), context_(context), pool_(pool), in_flight_(std::make_shared<InFlight>()) {
  for (const Row& row : rows_) {
    if (row.strand.empty()) continue;
    bool known = false;
    for (const auto& [name, queue] : strands_) known = known || name == row.strand;
    if (!known) strands_.emplace_back(row.strand, std::make_shared<core::SerialQueue>(pool_));
  }
}

const Row* Dispatcher::find(std::string_view name) const {
  for (const Row& row : rows_)
    if (row.name.size() == name.size() && row.name == name) return &row;
  return nullptr;
}

bool Dispatcher::dispatch(std::string command, std::string window, Json args, Responder respond) {
  const Row* row = find(command);
  if (!row) return false;
  auto once = std::make_shared<OnceResponder>(std::move(respond), command);
  if (!args.is_object()) args = Json::object();
  if (row->mode == Mode::sync) {
    Call call(std::move(command), std::move(window), std::move(args));
    (*once)(run_body(*row, call, context_));
    return true;
  }
  {
    std::lock_guard lock(in_flight_->mutex);
    if (in_flight_->closed) {
      (*once)(fail(fmt::format(fmt::runtime(messages::command_body_failed), row->name, "the program is quitting")));
      return true;
    }
    ++in_flight_->running;
  }
  auto job = [row, once, ctx = &context_, in_flight = in_flight_,
              call = Call(std::move(command), std::move(window), std::move(args))] {
    struct Done {
      InFlight& in_flight;
      ~Done() {
        std::lock_guard lock(in_flight.mutex);
        if (--in_flight.running == 0) in_flight.done.notify_all();
      }
    } done{*in_flight};
    (*once)(run_body(*row, call, *ctx));
  };
  if (!row->strand.empty())
    for (const auto& [name, queue] : strands_)
      if (name == row->strand) {
        queue->post(std::move(job));
        return true;
      }
  pool_.submit(std::move(job));
  return true;
}
void Dispatcher::finish_background() {
  std::unique_lock lock(in_flight_->mutex);
  in_flight_->closed = true;
  in_flight_->done.wait(lock, [&] { return in_flight_->running == 0; });
}
}  // namespace pimbrel::commands

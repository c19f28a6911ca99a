// The one command channel from the pages: a call names a command and carries a JSON object of
// camelCase arguments; exactly one reply goes back (a JSON value, raw bytes or one message).
// Names are matched exactly against the catalogue; sync bodies run inside dispatch(), background
// bodies on the shared blocking worker pool. Any thread may dispatch.
#pragma once
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::core { class WorkerPool; class SerialQueue; }

namespace pimbrel::commands {

struct Context;  // commands/context.h: the services bodies reach

// A reply value: JSON, or raw bytes for the few commands that answer with a file.
struct Reply {
  Json value;
  std::optional<std::string> bytes;
  Reply() = default;
  Reply(Json v) : value(std::move(v)) {}  // NOLINT: bodies return JSON most of the time
  static Reply raw(std::string data) {
    Reply r;
    r.bytes = std::move(data);
    return r;
  }
};

using Responder = std::function<void(Result<Reply>)>;

// One call and its argument readers. A refused argument gives the shell's argument error.
class Call {
public:
  Call(std::string command, std::string window, Json args);
  const std::string& command() const { return command_; }
  const std::string& window() const { return window_; }
  const Json& args() const { return args_; }

  Result<std::string> read_text(std::string_view key) const;
  Result<std::optional<std::string>> read_opt_text(std::string_view key) const;
  Result<bool> read_bool(std::string_view key) const;
  Result<std::optional<bool>> read_opt_bool(std::string_view key) const;
  Result<double> read_number(std::string_view key) const;
  Result<std::optional<double>> read_opt_number(std::string_view key) const;
  Result<std::int64_t> read_int(std::string_view key) const;
  Result<std::optional<std::int64_t>> read_opt_int(std::string_view key) const;
  Result<std::uint64_t> read_uint(std::string_view key) const;
  Result<std::optional<std::uint64_t>> read_opt_uint(std::string_view key) const;
  Result<Json> read_value(std::string_view key) const;  // null is a value; missing is refused
  Result<std::vector<std::string>> read_text_list(std::string_view key) const;
  // The raw JSON object of a record argument; the record's own from_json reads it.
  Result<Json> read_record(std::string_view key) const;

  // The argument error for a value the record reader refused.
  std::string invalid(std::string_view key, std::string_view detail) const;
private:
  const Json* find(std::string_view key) const;  // nullptr for missing and null
  std::string missing(std::string_view key) const;
  std::string command_, window_;
  Json args_;
};

enum class Mode { sync, background };
using Body = Result<Reply> (*)(const Call&, Context&);

struct Row {
  std::string_view name;
  Mode mode;
  std::initializer_list<std::string_view> keys;  // the argument keys the body reads, in order
  Body body;
  // Background rows naming the same strand run one at a time, in the order they were dispatched.
  std::string_view strand = {};
};

class Dispatcher {
public:
  Dispatcher(std::span<const Row> rows, Context& context, core::WorkerPool& pool);
  // false: no command of that name (nothing was replied; the caller answers "not found").
  bool dispatch(std::string command, std::string window, Json args, Responder respond);
  const Row* find(std::string_view name) const;
  std::span<const Row> rows() const { return rows_; }
  // At quit, before the services the bodies reach come down: waits until every background body
  // dispatched so far has run and replied (queued ones too); later background calls are refused.
  void finish_background();
private:
  struct InFlight;
  std::span<const Row> rows_;
  Context& context_;
  core::WorkerPool& pool_;
  std::shared_ptr<InFlight> in_flight_;
  std::vector<std::pair<std::string_view, std::shared_ptr<core::SerialQueue>>> strands_;
};

// Runs a body, turning anything it throws into an error reply ("command X failed: ...").
Result<Reply> run_body(const Row& row, const Call& call, Context& context);
}  // namespace pimbrel::commands

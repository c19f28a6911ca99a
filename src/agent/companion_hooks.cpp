#include "agent/companion_hooks.h"

#include <array>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <span>

#include <fmt/format.h>

#include "core/utf8.h"
#include "core/text.h"

namespace pimbrel::agent {
namespace {
struct WordRow {
  std::string_view result;
  std::initializer_list<std::string_view> words;
};

const WordRow status_words[] = {
    {"working", {"working", "coding", "running", "busy", "typing", "tool"}},
    {"thinking", {"thinking", "planning", "reasoning", "prompt"}},
    {"waiting", {"waiting", "waiting_approval", "permission", "approval", "confirm", "input"}},
    {"done", {"done", "complete", "completed", "finished", "success", "stop"}},
    {"error", {"error", "failed", "failure", "fail"}},
    {"idle", {"idle", "clear", "off", "reset", "cancel", "canceled", "cancelled", "aborted"}},
};

const WordRow action_words[] = {
    {"happy", {"happy", "celebrate", "cheer", "smile"}},
    {"pet", {"pet", "purr", "pat"}},
    {"angry", {"angry", "cross", "mad", "huff", "grumpy"}},
    {"boop", {"boop", "sneeze"}},
    {"chin", {"chin", "heart", "hearts"}},
    {"dizzy", {"dizzy", "spin"}},
    {"curious", {"curious", "alert", "look"}},
    {"think", {"think", "thinking"}},
    {"sleep", {"sleep", "nap", "zzz"}},
    {"wake", {"wake", "wakeup"}},
    {"tail_pat", {"tail_pat", "tail", "slap"}},
};

std::optional<std::string> match_word(std::span<const WordRow> rows, std::string_view word) {
  std::string w = text::fold(word);
  for (const auto& row : rows)
    for (auto candidate : row.words)
      if (w == candidate) return std::string(row.result);
  return std::nullopt;
}

bool in(std::string_view w, std::initializer_list<std::string_view> words) {
  for (auto x : words)
    if (w == x) return true;
  return false;
}

// One UTF-8 scalar at s[i]: its length (valid input).
std::size_t scalar_len(unsigned char c) { return c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4; }

bool is_unicode_space(std::string_view s, std::size_t i, std::size_t len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (len == 1) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  char32_t cp = 0;
  if (len == 2) cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
  else if (len == 3) cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
  else return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

const Json* get(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
const Json* get_path(const Json& obj, std::string_view a, std::string_view b) {
  const Json* first = get(obj, a);
  return first ? get(*first, b) : nullptr;
}
std::optional<std::string> get_string(const Json& obj, std::string_view key) {
  const Json* v = get(obj, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}
std::optional<bool> get_bool(const Json& obj, std::string_view key) {
  const Json* v = get(obj, key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}
bool is_non_negative_integer(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}
}  // namespace

std::optional<std::string> normalize_agent_status(std::string_view word) { return match_word(status_words, word); }
std::optional<std::string> normalize_agent_action(std::string_view word) { return match_word(action_words, word); }

std::optional<std::string> clean_short_text(std::string_view raw, std::size_t max_chars) {
  std::string valid = utf8::lossy_utf8(raw);
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  std::string_view s = valid;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = scalar_len(static_cast<unsigned char>(s[i]));
    if (is_unicode_space(s, i, len)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out += ' ';
        ++chars;
        pending_space = false;
      }
      out.append(s.substr(i, len));
      ++chars;
    }
    i += len;
  }
  if (out.empty()) return std::nullopt;
  if (chars <= max_chars) return out;
  std::string cut(text::take_chars(out, max_chars == 0 ? 0 : max_chars - 1));
  cut += "\xE2\x80\xA6";
  return cut;
}

std::optional<double> json_number_or_total(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (const Json* total = get(v, "total"); total && total->is_number()) return total->get<double>();
  return std::nullopt;
}

std::optional<std::uint64_t> json_token_count(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d < 0) return std::nullopt;
    return static_cast<std::uint64_t>(std::round(std::min(d, static_cast<double>(max_tokens))));
  }
  return std::nullopt;
}

void sanitize_agent_usage(AgentCompanionEvent& e) {
  if (e.cost) {
    if (!std::isfinite(*e.cost) || *e.cost < 0) e.cost.reset();
    else e.cost = std::min(*e.cost, max_cost);
  }
  if (e.currency) {
    auto c = clean_short_text(*e.currency, 8);
    if (c) {
      for (char& ch : *c)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    e.currency = c;
  }
  for (auto* t : {&e.input_tokens, &e.output_tokens, &e.cache_read_tokens, &e.cache_write_tokens})
    if (*t) **t = std::min(**t, max_tokens);
}

void fill_agent_event_usage(AgentCompanionEvent& e, const Json& payload) {
  const Json* candidates[] = {&payload,
                              get(payload, "usage"),
                              get_path(payload, "data", "usage"),
                              get(payload, "metrics"),
                              get_path(payload, "data", "metrics"),
                              get(payload, "data")};
  std::optional<double> cost;
  bool usd = false;
  std::optional<std::string> currency;
  std::optional<std::uint64_t> tokens[4];
  static const std::initializer_list<std::string_view> token_keys[4] = {
      {"inputTokens", "input_tokens", "promptTokens", "prompt_tokens"},
      {"outputTokens", "output_tokens", "completionTokens", "completion_tokens"},
      {"cacheReadTokens", "cache_read_tokens", "cache_read_input_tokens", "cacheReadInputTokens", "cachedInputTokens",
       "cached_input_tokens", "prompt_cache_hit_tokens"},
      {"cacheWriteTokens", "cache_write_tokens", "cache_creation_input_tokens", "cacheCreationInputTokens"},
  };
  for (const Json* c : candidates) {
    if (!c || !c->is_object()) continue;
    if (!cost) {
      for (auto key : {"cost", "totalCost", "total_cost"})
        if (const Json* v = get(*c, key))
          if ((cost = json_number_or_total(*v))) break;
      if (!cost) {
        for (auto key : {"total_cost_usd", "totalCostUsd", "cost_usd", "costUsd"})
          if (const Json* v = get(*c, key))
            if ((cost = json_number_or_total(*v))) {
              usd = true;
              break;
            }
      }
    }
    if (!currency) {
      for (auto key : {"currency", "costCurrency", "cost_currency"})
        if (const Json* v = get(*c, key); v && v->is_string() && !text::trim(v->get_ref<const std::string&>()).empty()) {
          currency = v->get<std::string>();
          break;
        }
    }
    for (int i = 0; i < 4; ++i) {
      if (tokens[i]) continue;
      for (auto key : token_keys[i])
        if (const Json* v = get(*c, key))
          if ((tokens[i] = json_token_count(*v))) break;
    }
  }
  if (!currency && usd && cost && std::isfinite(*cost) && *cost >= 0) currency = "USD";
  if (!e.cost) e.cost = cost;
  if (!e.currency) e.currency = currency;
  if (!e.input_tokens) e.input_tokens = tokens[0];
  if (!e.output_tokens) e.output_tokens = tokens[1];
  if (!e.cache_read_tokens) e.cache_read_tokens = tokens[2];
  if (!e.cache_write_tokens) e.cache_write_tokens = tokens[3];
  sanitize_agent_usage(e);
}

std::uint64_t unix_time_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Json agent_event_to_json(const AgentCompanionEvent& e) {
  Json j = Json::object();
  j["kind"] = e.kind;
  auto put = [&j](const char* key, const auto& field) {
    if (field) j[key] = *field;
  };
  put("status", e.status);
  put("action", e.action);
  put("source", e.source);
  put("session", e.session);
  put("text", e.text);
  put("tool", e.tool);
  put("autoType", e.auto_type);
  put("sound", e.sound);
  put("ttlMs", e.ttl_ms);
  j["ts"] = e.ts;
  if (e.cost && std::isfinite(*e.cost)) j["cost"] = *e.cost;
  put("currency", e.currency);
  put("inputTokens", e.input_tokens);
  put("outputTokens", e.output_tokens);
  put("cacheReadTokens", e.cache_read_tokens);
  put("cacheWriteTokens", e.cache_write_tokens);
  return j;
}

namespace {
constexpr std::array<std::string_view, 17> event_keys = {
    "kind", "status", "action", "source", "session", "text", "tool", "autoType", "sound",
    "ttlMs", "ts", "cost", "currency", "inputTokens", "outputTokens", "cacheReadTokens", "cacheWriteTokens"};

// Reads field number i (0..16) of the event from v; null is absence except for kind and ts.
Result<void> read_event_field(AgentCompanionEvent& e, std::size_t i, const Json& v) {
  auto err = [i](std::string_view want) { return fail(fmt::format("agent event: `{}` must be {}", event_keys[i], want)); };
  if (i == 0) {
    if (!v.is_string()) return err("a string");
    e.kind = v.get<std::string>();
    return {};
  }
  if (i == 10) {
    if (!is_non_negative_integer(v)) return err("a non-negative integer");
    e.ts = v.get<std::uint64_t>();
    return {};
  }
  if (v.is_null()) return {};
  std::optional<std::string>* texts[] = {nullptr, &e.status, &e.action, &e.source, &e.session, &e.text, &e.tool};
  if (i <= 6 || i == 12) {
    if (!v.is_string()) return err("a string");
    (i == 12 ? e.currency : *texts[i]) = v.get<std::string>();
    return {};
  }
  if (i == 7 || i == 8) {
    if (!v.is_boolean()) return err("a boolean");
    (i == 7 ? e.auto_type : e.sound) = v.get<bool>();
    return {};
  }
  if (i == 11) {
    if (!v.is_number()) return err("a number");
    e.cost = v.get<double>();
    return {};
  }
  if (!is_non_negative_integer(v)) return err("a non-negative integer");
  std::optional<std::uint64_t>* counts[] = {&e.ttl_ms, &e.input_tokens, &e.output_tokens, &e.cache_read_tokens,
                                            &e.cache_write_tokens};
  *counts[i == 9 ? 0 : i - 12] = v.get<std::uint64_t>();
  return {};
}
}  // namespace

Result<AgentCompanionEvent> agent_event_from_json(const Json& v) {
  AgentCompanionEvent e;
  if (v.is_object()) {
    if (!v.contains("kind")) return fail("agent event: missing `kind`");
    for (std::size_t i = 0; i < event_keys.size(); ++i) {
      auto it = v.find(event_keys[i]);
      if (it == v.end()) continue;
      if (auto r = read_event_field(e, i, *it); !r) return fail(r.error());
    }
    return e;
  }
  if (v.is_array()) {
    if (v.empty()) return fail("agent event: missing `kind`");
    if (v.size() > event_keys.size()) return fail("agent event: more than 17 values");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto r = read_event_field(e, i, v[i]); !r) return fail(r.error());
    return e;
  }
  return fail("agent event: expected an object or an array");
}

// ---- hook payloads -----------------------------------------------------------------------------

ToolClass classify_agent_tool(std::string_view tool_name) {
  std::string name = text::fold(tool_name);
  if (name.empty()) return {"处理任务中…"};
  static const WordRow classes[] = {
      {"写代码中…", {"edit", "write", "patch", "replace", "notebook"}},
      {"运行命令中…", {"command", "bash", "shell", "exec", "terminal"}},
      {"查阅资料中…", {"browser", "web", "fetch"}},
      {"阅读代码中…", {"read", "grep", "search", "find", "list", "glob", "view"}},
      {"协作处理中…", {"subagent", "agent", "task"}},
  };
  for (const auto& row : classes)
    for (auto w : row.words)
      if (name.find(w) != std::string::npos) return {row.result};
  return {"调用工具中…"};
}

bool is_ask_user_tool(std::string_view tool_name) {
  std::string name = text::fold(tool_name);
  // "exitplanmode": the plan-approval tool as one coding agent names it (no underscores) asks
  // the user just as its snake-case spelling does.
  for (auto w : {"ask_user", "askuser", "user_question", "request_user_input", "exit_plan_mode", "exitplanmode"})
    if (name.find(w) != std::string::npos) return true;
  return name == "ask_question";
}

bool is_auto_approve_mode(const Json& payload) {
  for (auto key : {"permission_mode", "permissionMode", "approval_policy", "approvalPolicy"}) {
    const Json* v = get(payload, key);
    if (!v) continue;
    if (!v->is_string()) return false;
    return in(text::fold(v->get_ref<const std::string&>()),
              {"bypasspermissions", "bypass_permissions", "dontask", "dont_ask", "never", "full-auto", "full_auto",
               "auto", "on-failure"});
  }
  return false;
}

namespace {
std::string detect_source(const Json& p) {
  std::string path;
  if (auto s = get_string(p, "transcriptPath")) path = *s;
  else if (auto s2 = get_string(p, "transcript_path")) path = *s2;
  path = text::ascii_lower(path);
  auto has = [&path](std::string_view w) { return path.find(w) != std::string::npos; };
  std::string type = text::ascii_lower(get_string(p, "type").value_or(""));
  if (has("doubao")) return "豆包工作版";
  if (has("workbuddy") || has("codebuddy")) return "WorkBuddy";
  if (has("deepseek") || has("/.dsh/") || has("\\.dsh\\")) return "DeepSeek";
  if (has("codex")) return "Codex";
  if (in(type, {"agent-turn-complete", "approval-requested", "approval-required", "turn-aborted", "agent-turn-aborted"}))
    return "Codex";
  if (has("qwen")) return "千问";
  if (has("copilot")) return "Copilot";
  if (has("antigravity") || get(p, "hookEventName")) return "Antigravity";
  if (has("gemini")) return "Gemini";
  if (has("windsurf") || has("codeium") || get(p, "agent_action_name")) return "Windsurf";
  if (has("cursor")) return "Cursor";
  if (has("claude") || get(p, "hook_event_name")) return "Claude";
  return "AI";
}

// The hook event name: the first present of these members, when it is a non-empty string.
std::optional<std::string> hook_event_name(const Json& p) {
  for (auto key : {"hookEventName", "hook_event_name", "agent_action_name", "event", "type"}) {
    const Json* v = get(p, key);
    if (!v) continue;
    if (v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

// Session start payloads name why the session started ("startup", "resume", ...) in the same
// member that other payloads use for the agent's name; that word is no agent name.
bool is_start_reason(const Json& p, std::string_view source) {
  auto name = hook_event_name(p);
  if (!name || !in(text::fold(*name), {"sessionstart", "session_start"})) return false;
  return in(text::fold(source), {"startup", "resume", "clear", "compact"});
}

// What every outcome shares, read once.
struct Common {
  std::optional<std::string> source, session, text;
  std::optional<bool> sound, auto_type;
  std::optional<std::uint64_t> ttl;
};

struct Outcome {
  std::string status;
  std::string_view default_text;  // empty: none
  std::uint64_t ttl;
  bool auto_type_default;
  bool auto_type_from_payload;  // else always off
  bool sound_default;
  bool sound_from_payload;  // else always off
  std::optional<std::string> tool;
};
}  // namespace

std::optional<AgentCompanionEvent> normalize_hook_payload(const Json& p, const HookOverrides& o) {
  Common c;
  if (o.source) c.source = clean_short_text(*o.source, source_chars);
  if (!c.source)
    if (auto s = get_string(p, "source"); s && !is_start_reason(p, *s)) c.source = clean_short_text(*s, source_chars);
  if (!c.source) c.source = detect_source(p);

  if (o.session) c.session = clean_short_text(*o.session, session_chars);
  if (!c.session) {
    for (auto key : {"session", "sessionName", "session_name", "session_id", "sessionId", "thread_id", "threadId",
                     "thread-id", "conversation_id", "conversationId", "trajectory_id", "trajectoryId"}) {
      const Json* v = get(p, key);
      if (!v) continue;
      if (v->is_string()) c.session = clean_short_text(v->get_ref<const std::string&>(), session_chars);
      break;
    }
  }
  if (o.text) c.text = clean_short_text(*o.text, text_chars);
  else if (auto t = get_string(p, "text")) c.text = clean_short_text(*t, text_chars);
  else if (auto m = get_string(p, "message")) c.text = clean_short_text(*m, text_chars);
  c.sound = get_bool(p, "sound");
  c.auto_type = get_bool(p, "autoType");
  if (const Json* t = get(p, "ttlMs"); t && is_non_negative_integer(*t))
    c.ttl = std::clamp(t->get<std::uint64_t>(), min_ttl_ms, max_ttl_ms);
  const bool hook_key = get(p, "hookEventName") || get(p, "hook_event_name") || get(p, "agent_action_name");

  AgentCompanionEvent base;
  base.source = c.source;
  base.session = c.session;
  base.ts = unix_time_millis();

  auto quiet_idle = [&] {
    AgentCompanionEvent e = base;
    e.kind = "status";
    e.status = "idle";
    e.ttl_ms = 1000;
    e.auto_type = false;
    e.sound = false;
    return e;
  };
  auto make = [&](const Outcome& out) {
    AgentCompanionEvent e = base;
    e.kind = "status";
    e.status = out.status;
    e.text = c.text;
    if (!e.text && !out.default_text.empty()) e.text = std::string(out.default_text);
    e.tool = out.tool;
    e.ttl_ms = c.ttl.value_or(out.ttl);
    e.auto_type = out.auto_type_from_payload ? c.auto_type.value_or(out.auto_type_default) : false;
    e.sound = out.sound_from_payload ? c.sound.value_or(out.sound_default) : false;
    return e;
  };
  // Outcomes by status, as a status word or a hook event gives them.
  auto working = [](std::string_view text, std::optional<std::string> tool) {
    return Outcome{"working", text, 180000, true, true, false, false, std::move(tool)};
  };
  auto thinking = [](std::string_view text, std::optional<std::string> tool) {
    return Outcome{"thinking", text, 180000, false, true, false, false, std::move(tool)};
  };
  auto alerting = [](std::string status, std::string_view text, std::uint64_t ttl, std::optional<std::string> tool) {
    return Outcome{std::move(status), text, ttl, false, false, true, true, std::move(tool)};
  };

  // Rule A: an action word.
  if (auto a = get_string(p, "action"))
    if (auto action = normalize_agent_action(*a)) {
      AgentCompanionEvent e = base;
      e.kind = "action";
      e.action = action;
      e.text = c.text;
      e.ttl_ms = c.ttl.value_or(5000);
      e.auto_type = false;
      e.sound = c.sound;
      return e;
    }

  // Rule S: a status word.
  std::optional<std::string> word = o.event;
  if (!word && !hook_key) word = get_string(p, "status");
  if (word)
    if (auto status = normalize_agent_status(*word)) {
      std::optional<std::string> tool;
      if (auto t = get_string(p, "tool")) tool = clean_short_text(*t, tool_chars);
      // A status word takes both flags from the payload, with the status's defaults.
      struct Default { std::string_view status, text; std::uint64_t ttl; bool sound, auto_type; };
      static constexpr Default defaults[] = {
          {"working", "写代码中…", 180000, false, true},  {"thinking", "思考中…", 180000, false, false},
          {"waiting", "等你确认操作", 180000, true, false}, {"done", "任务完成！", 6500, true, false},
          {"error", "任务出错了", 8500, true, false},      {"idle", "", 1500, false, false},
      };
      for (const auto& d : defaults)
        if (*status == d.status) return make(Outcome{*status, d.text, d.ttl, d.auto_type, true, d.sound, true, tool});
    }

  // Rule T: a notify payload's type.
  if (auto type = get_string(p, "type")) {
    std::string t = text::fold(*type);
    if (t == "agent-turn-complete") return make(alerting("done", "任务完成！", 6500, std::nullopt));
    if (in(t, {"approval-requested", "approval-required"}))
      return make(alerting("waiting", "等你确认操作", 180000, std::nullopt));
    if (in(t, {"turn-aborted", "agent-turn-aborted", "interrupt"})) return quiet_idle();
  }

  // Rule B, the plain bubble, closes every path that finds nothing better.
  auto bubble = [&]() -> std::optional<AgentCompanionEvent> {
    if (!c.text) return std::nullopt;
    AgentCompanionEvent e = base;
    e.kind = "bubble";
    e.text = c.text;
    e.ttl_ms = c.ttl.value_or(5000);
    e.auto_type = false;
    e.sound = c.sound.value_or(false);
    return e;
  };

  // Rule H: the hook event.
  auto name = hook_event_name(p);
  if (!name) return bubble();
  std::string tool_name;
  {
    const Json* candidates[] = {get_path(p, "toolCall", "name"), get(p, "tool_name"), get(p, "toolName"),
                                get(p, "tool"), get_path(p, "tool_info", "mcp_tool_name"),
                                get_path(p, "tool_info", "tool_name"), get_path(p, "data", "name"),
                                get_path(p, "data", "toolName")};
    for (const Json* v : candidates)
      if (v) {
        if (v->is_string()) tool_name = v->get<std::string>();
        break;
      }
  }
  std::optional<std::string> tool = clean_short_text(tool_name, tool_chars);
  bool error_flag = false;
  {
    std::optional<std::string> err = get_string(p, "error");
    if (!err) {
      const Json* data_error = get_path(p, "data", "error");
      if (data_error && data_error->is_string()) err = data_error->get<std::string>();
      else if (data_error) err = get_string(*data_error, "message");
    }
    error_flag = err && !text::trim(*err).empty();
  }
  std::optional<std::string> reason;
  {
    bool present = false;
    for (auto key : {"terminationReason", "termination_reason", "reason", "status"}) {
      const Json* v = get(p, key);
      if (!v) continue;
      present = true;
      if (v->is_string()) reason = std::string(text::trim(v->get_ref<const std::string&>()));
      break;
    }
    if (!present)
      if (const Json* r = get_path(p, "data", "reason")) {
        const Json* k = get(*r, "kind");
        const Json& use = k ? *k : *r;
        if (use.is_string()) reason = std::string(text::trim(use.get_ref<const std::string&>()));
      }
  }

  auto tool_error = [&] { return make(alerting("error", "工具执行出错", 8000, tool)); };
  auto tool_use = [&] {
    if (is_ask_user_tool(tool_name)) return make(alerting("waiting", "等你确认操作", 180000, tool));
    return make(working(classify_agent_tool(tool_name).bubble, tool));
  };
  auto ask = [&]() -> std::optional<AgentCompanionEvent> {
    if (is_auto_approve_mode(p)) return std::nullopt;
    return make(alerting("waiting", "等你确认操作", 180000, tool));
  };
  auto summarising = [&] { return make(thinking("整理结果中…", tool)); };

  std::string n = text::fold(*name);
  if (in(n, {"sessionstart", "session_start"}))
    return make(Outcome{"idle", "已连接，待命中", 3200, false, false, false, false, std::nullopt});
  if (in(n, {"sessionend", "session_end", "interrupt", "turn_aborted", "turnaborted"})) return quiet_idle();
  if (in(n, {"turn/start", "step/start"})) return make(thinking("思考分析中…", std::nullopt));
  if (in(n, {"preinvocation", "userpromptsubmit", "userpromptsubmitted", "beforesubmitprompt", "pre_user_prompt",
             "beforeagent"}))
    return make(thinking("思考中…", std::nullopt));
  if (in(n, {"pre_write_code", "post_write_code"})) return make(working("写代码中…", "write_code"));
  if (in(n, {"pre_run_command", "post_run_command"})) return make(working("运行命令中…", "run_command"));
  if (in(n, {"pre_read_code", "post_read_code"})) return make(working("阅读代码中…", "read_code"));
  if (in(n, {"posttooluse", "aftertool"})) {
    if (error_flag) return tool_error();
    std::string src = text::fold(c.source.value_or(""));
    for (auto w : {"cursor", "antigravity", "copilot"})
      if (src.find(w) != std::string::npos) return tool_use();
    return summarising();
  }
  if (in(n, {"pretooluse", "postinvocation", "beforeshellexecution", "afterfileedit", "subagentstart", "tool/call",
             "pre_mcp_tool_use", "post_mcp_tool_use", "beforetool"}))
    return error_flag ? tool_error() : tool_use();
  if (n == "tool/result") return error_flag ? tool_error() : summarising();
  if (in(n, {"posttoolusefailure", "erroroccurred"})) return make(alerting("error", "工具执行失败", 8500, tool));
  if (in(n, {"permissionrequest", "approval/asked", "approval/request"})) return ask();
  if (n == "notification") {
    std::optional<std::string> type = get_string(p, "notification_type");
    if (!type && !get(p, "notification_type")) type = get_string(p, "notificationType");
    std::string t = text::fold(type.value_or(""));
    if (in(t, {"permission_prompt", "elicitation_dialog", "approval", "approval_prompt"})) return ask();
    if (t == "idle_prompt") return quiet_idle();
    return bubble();
  }
  if (in(n, {"stop", "agentstop", "subagentstop", "afteragent", "taskcompleted", "turn_complete", "turn/end",
             "post_cascade_response"})) {
    std::string r = text::ascii_lower(reason.value_or(""));
    if (in(r, {"user_canceled", "aborted", "canceled", "cancelled"})) return quiet_idle();
    if (r == "blocked") return make(alerting("waiting", "等你确认操作", 180000, std::nullopt));
    if (in(r, {"error", "failed", "max-tokens"}) || error_flag)
      return make(alerting("error", "任务出错了", 9000, std::nullopt));
    return make(alerting("done", "任务完成！", 6500, std::nullopt));
  }
  return std::nullopt;
}

std::optional<AgentCompanionEvent> agent_event_from_hook(const Json& payload, const HookOverrides& o) {
  auto e = normalize_hook_payload(payload, o);
  if (e) fill_agent_event_usage(*e, payload);
  return e;
}
}  // namespace pimbrel::agent

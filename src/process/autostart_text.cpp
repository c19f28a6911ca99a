#include "process/autostart_text.h"

#include <fmt/format.h>

#include "core/text.h"

namespace pimbrel::autostart {
namespace {
// The value level of a desktop entry: backslash, line feed, tab and carriage return escaped.
std::string escape_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> unescape_value(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The first argument of an unescaped Exec value, its quoting and `%%` undone.
std::optional<std::string> first_exec_arg(std::string_view exec) {
  std::string arg;
  std::size_t i = 0;
  while (i < exec.size() && exec[i] == ' ') ++i;
  if (i < exec.size() && exec[i] == '"') {
    for (++i;; ++i) {
      if (i >= exec.size()) return std::nullopt;  // no closing quote
      char c = exec[i];
      if (c == '"') break;
      if (c == '\\') {
        if (++i >= exec.size()) return std::nullopt;
        char e = exec[i];
        if (e != '"' && e != '`' && e != '$' && e != '\\') return std::nullopt;
        arg += e;
        continue;
      }
      arg += c;
    }
  } else {
    while (i < exec.size() && exec[i] != ' ') arg += exec[i++];
  }
  std::string out;
  for (std::size_t k = 0; k < arg.size(); ++k) {
    if (arg[k] == '%') {
      if (k + 1 < arg.size() && arg[k + 1] == '%') {
        out += '%';
        ++k;
        continue;
      }
      return std::nullopt;  // a field code is no part of a program path
    }
    out += arg[k];
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string strip_outer_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}
}  // namespace

std::string quote_exec_arg(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : escape_value(quoted)) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string build_desktop_entry(const DesktopEntryText& e) {
  std::string exec = quote_exec_arg(e.exe);
  for (const std::string& a : e.exe_args) exec += " " + quote_exec_arg(a);
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + escape_value(e.name) + "\n";
  if (e.comment) out += "Comment=" + escape_value(*e.comment) + "\n";
  out += "Exec=" + exec + "\n";
  if (e.path) out += "Path=" + escape_value(*e.path) + "\n";
  if (e.icon) out += "Icon=" + escape_value(*e.icon) + "\n";
  out += "Terminal=false\n";
  return out;
}

std::optional<std::string> read_desktop_entry_program(std::string_view text) {
  bool in_group = false, seen_group = false, hidden = false;
  std::optional<std::string> exec;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return std::nullopt;
      in_group = line == "[Desktop Entry]";
      seen_group = seen_group || in_group;
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    if (!in_group) continue;
    std::string_view key = text::trim(line.substr(0, eq));
    std::string_view value = text::trim_start(line.substr(eq + 1));
    if (key == "Hidden") hidden = value == "true";
    else if (key == "Exec") exec = std::string(value);
  }
  if (!seen_group || hidden || !exec) return std::nullopt;
  auto unescaped = unescape_value(*exec);
  if (!unescaped) return std::nullopt;
  auto program = first_exec_arg(*unescaped);
  if (!program || program->empty()) return std::nullopt;
  return program;
}

std::string xml_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string task_command_text(std::string_view exe) {
  if (exe.size() >= 2 && exe.front() == '"' && exe.back() == '"') return std::string(exe);
  return fmt::format("\"{}\"", exe);
}

std::string build_task_xml(std::string_view sid, std::string_view command, std::string_view folder) {
  std::string s = xml_escape(sid);
  const std::string lines[] = {
      R"(<?xml version="1.0" encoding="UTF-16"?>)",
      R"(<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">)",
      "<RegistrationInfo>",
      "<Author>Pimbrel</Author>",
      "<Description>Pimbrel desktop companion elevated autostart</Description>",
      "</RegistrationInfo>",
      "<Triggers>",
      "<LogonTrigger>",
      "<Enabled>true</Enabled>",
      "<UserId>" + s + "</UserId>",
      "<Delay>PT3S</Delay>",
      "</LogonTrigger>",
      "</Triggers>",
      "<Principals>",
      R"(<Principal id="Author">)",
      "<UserId>" + s + "</UserId>",
      "<LogonType>InteractiveToken</LogonType>",
      "<RunLevel>HighestAvailable</RunLevel>",
      "</Principal>",
      "</Principals>",
      "<Settings>",
      "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
      "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
      "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
      "<AllowHardTerminate>true</AllowHardTerminate>",
      "<StartWhenAvailable>false</StartWhenAvailable>",
      "<RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>",
      "<IdleSettings>",
      "<StopOnIdleEnd>false</StopOnIdleEnd>",
      "<RestartOnIdle>false</RestartOnIdle>",
      "</IdleSettings>",
      "<AllowStartOnDemand>true</AllowStartOnDemand>",
      "<Enabled>true</Enabled>",
      "<Hidden>false</Hidden>",
      "<RunOnlyIfIdle>false</RunOnlyIfIdle>",
      "<WakeToRun>false</WakeToRun>",
      "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
      "<Priority>7</Priority>",
      "</Settings>",
      R"(<Actions Context="Author">)",
      "<Exec>",
      "<Command>" + xml_escape(command) + "</Command>",
      "<WorkingDirectory>" + xml_escape(folder) + "</WorkingDirectory>",
      "</Exec>",
      "</Actions>",
      "</Task>",
  };
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::optional<std::string> read_task_command(std::string_view xml) {
  std::size_t open = xml.find("<Command>");
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t from = open + 9;
  std::size_t close = xml.find("</Command>", from);
  if (close == std::string_view::npos) return std::nullopt;
  std::string s(text::trim(xml.substr(from, close - from)));
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&apos;", "'");
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&amp;", "&");
  std::string out(text::trim(strip_outer_quotes(text::trim(s))));
  if (out.empty()) return std::nullopt;
  return out;
}

std::string to_utf16le_with_bom(std::string_view s) {
  std::string out = "\xFF\xFE";
  auto put = [&out](unsigned u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  std::string valid = text::valid_utf8(s);
  const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
  const auto* end = p + valid.size();
  while (p < end) {
    unsigned c = *p, cp = 0;
    int n = 0;
    if (c < 0x80) cp = c;
    else if ((c >> 5) == 6) cp = c & 0x1F, n = 1;
    else if ((c >> 4) == 14) cp = c & 0x0F, n = 2;
    else cp = c & 0x07, n = 3;
    ++p;
    for (int k = 0; k < n && p < end; ++k, ++p) cp = (cp << 6) | (*p & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::optional<std::string> from_utf16le(std::string_view b) {
  if (b.size() % 2) return std::nullopt;
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) b.remove_prefix(2);
  std::string out;
  auto unit = [&b](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[i])) | (static_cast<unsigned>(static_cast<unsigned char>(b[i + 1])) << 8);
  };
  auto put = [&out](unsigned cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
      out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          out += static_cast<char>(0x80 | (cp & 0x3F));
    else
      out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
  };
  for (std::size_t i = 0; i < b.size(); i += 2) {
    unsigned u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      unsigned lo = unit(i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

bool is_valid_user_sid(std::string_view raw) {
  std::string_view sid = text::trim(raw);
  if (!sid.starts_with("S-1-") || sid.size() < 7 || sid.size() > 96) return false;
  std::size_t parts = 0;  // after the "S"
  std::string_view rest = sid.substr(2);
  while (true) {
    std::size_t dash = rest.find('-');
    std::string_view part = rest.substr(0, dash);
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    if (dash == std::string_view::npos) break;
    rest = rest.substr(dash + 1);
  }
  return parts >= 2;
}

std::string sid_for_uid(unsigned uid) { return fmt::format("S-1-22-1-{}", uid); }

std::optional<unsigned> uid_from_sid(std::string_view sid) {
  sid = text::trim(sid);
  if (!sid.starts_with("S-1-22-1-")) return std::nullopt;
  std::string_view digits = sid.substr(9);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  unsigned long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<unsigned>(v);
}

std::string normalize_exe_path(std::string_view path) { return strip_outer_quotes(text::trim(path)); }
}  // namespace pimbrel::autostart

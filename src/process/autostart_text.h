// The texts the start-at-login registrations are made of: the desktop entry (its Exec quoting
// and its read-back), the elevated start's record (task XML, its escaping and its command
// read-back, stored as UTF-16LE with a byte-order mark), the user identity texts and the
// comparison of two executable paths. Pure; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimbrel::autostart {

// One argument of an Exec line: always between double quotes, `"`, backtick, `$` and `\`
// escaped by a backslash, then the value-level `\` doubling (and \n, \t, \r), and `%` as `%%`.
std::string quote_exec_arg(std::string_view arg);

struct DesktopEntryText {
  std::string name = "Pimbrel";
  std::string exe;                      // the program, quoted into Exec
  std::vector<std::string> exe_args;    // further Exec arguments (quoted the same way)
  std::optional<std::string> comment;
  std::optional<std::string> path;      // working folder (Path=)
  std::optional<std::string> icon;
};
// "[Desktop Entry]" with Type=Application, Name, Terminal=false, Exec and the optional keys.
std::string build_desktop_entry(const DesktopEntryText& entry);

// The program of an entry's Exec line, its quoting undone, when the entry counts as present:
// it has a "[Desktop Entry]" group with an Exec key whose first argument is not empty, and it is
// not Hidden=true. nullopt otherwise (also for a malformed quoting).
std::optional<std::string> read_desktop_entry_program(std::string_view text);

// "&" "<" ">" `"` "'" as entities, in one pass.
std::string xml_escape(std::string_view s);
// The command text: the path between double quotes, unless it already begins and ends with one.
std::string task_command_text(std::string_view exe);
// The record's XML (declaration encoding "UTF-16", CR LF line ends, no indentation).
std::string build_task_xml(std::string_view sid, std::string_view command, std::string_view folder);
// The first <Command> ... </Command> text, entities undone, trimmed and unquoted; nullopt when
// there is no such element or nothing is left.
std::optional<std::string> read_task_command(std::string_view xml);

// UTF-8 <-> UTF-16LE with a byte-order mark (the record's stored form). from_utf16le accepts
// the text with or without the mark; nullopt for an odd length.
std::string to_utf16le_with_bom(std::string_view utf8);
std::optional<std::string> from_utf16le(std::string_view bytes);

// "S-1-" then at least two further non-empty all-digit parts; 7 to 96 bytes after trimming.
bool is_valid_user_sid(std::string_view sid);
// This system's stand-in for a user's SID: "S-1-22-1-<uid>".
std::string sid_for_uid(unsigned uid);
// The uid of a "S-1-22-1-<uid>" text.
std::optional<unsigned> uid_from_sid(std::string_view sid);

// Trimmed, outer double quotes removed. Paths on this system are compared byte for byte.
std::string normalize_exe_path(std::string_view path);
}  // namespace pimbrel::autostart

#!/usr/bin/env python3
"""Connecting a coding agent, end to end: the page asks the running program for the setup text
through the bridge (the command the menu's copy entry calls), gets the English prompt with its
document and the port the program listens on, and finds both generated plugins in the profile;
the Claude snippet's command, run by /bin/sh as the agent runs it, reaches the pet page as an
agent event and the bubble shows; a second call gives the same text and rewrites no file.

Usage: agent_setup.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>"."""
import json
import os
import socket
import subprocess
import sys
import tarfile

import driver as d
from pet_page import element_text


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def invoke(probe, tag, cmd, args, limit=10.0):
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": tag, "cmd": cmd, "args": args})
    said = probe.wait_for(f"reply e2e-{tag} ", limit)
    return json.loads(said.split(" ", 2)[2]) if said else None


PLUGIN_FILES = ["dsh-plugin/package.json", "dsh-plugin/cordis.patch.yml", "dsh-plugin/index.js",
                "dsh-plugin/dsh-pimbrel.tgz", "opencode-plugin/pimbrel.js"]


def main():
    build = os.path.abspath(sys.argv[1])
    port = free_port()
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "mcpEnabled": True, "mcpPort": port, "language": "en-US", "renderMode": "2d"}
    with d.Program(build, "agent-setup", settings=settings) as run:
        probe = run.probe
        listening = probe.wait_for("reply e2e-listening ", 40.0)
        d.case("agent_setup_page_listens", bool(listening))
        if not listening:
            return d.summary(d.results)
        text = invoke(probe, "hooks", "get_agent_hooks_config", {})
        doc = None
        if isinstance(text, str) and "\n```json\n" in text and text.endswith("\n```"):
            try:
                doc = json.loads(text[text.index("\n```json\n") + 9:-4])
            except ValueError:
                doc = None
        d.case("setup_text_is_the_english_prompt_with_its_document",
               isinstance(text, str) and text.startswith("Please configure **live task-status sync**") and doc is not None
               and doc.get("http_hook_url") == f"http://127.0.0.1:{port}/hook"
               and doc["mcpServers"]["pimbrel"]["command"] == os.path.join(build, "bin", "pimbrel"),
               repr(text)[:400])
        paths = [os.path.join(run.profile, f) for f in PLUGIN_FILES]
        written = all(os.path.isfile(p) for p in paths)
        baked = written and f"const DEFAULT_PORT = {port};" in open(paths[2]).read() \
            and f"const BAKED_PORT = {port};" in open(paths[4]).read()
        members = []
        if written:
            with tarfile.open(paths[3], "r:gz") as t:
                members = t.getnames()
        d.case("plugins_are_written_in_the_profile_with_the_port", written and baked and members ==
               ["package/package.json", "package/cordis.patch.yml", "package/index.js"],
               f"written={written} baked={baked} members={members}")
        if doc is None:
            return d.summary(d.results)
        before = {p: (os.stat(p).st_ino, os.stat(p).st_mtime_ns) for p in paths} if written else {}
        again = invoke(probe, "hooks2", "get_agent_hooks_config", {})
        after = {p: (os.stat(p).st_ino, os.stat(p).st_mtime_ns) for p in paths} if written else {}
        d.case("second_call_same_text_no_file_rewritten", again == text and before == after and written)

        # The agent runs the snippet's command with its payload on stdin; the pet shows the bubble.
        probe.emit("main", "e2e-ping", {"do": "trace", "match": "^zuno-agent-event$"})
        probe.wait_for("tracing ", 5.0)
        command = doc["claude_code_hooks"]["hooks"]["PreToolUse"][0]["hooks"][0]["command"]
        payload = {"hook_event_name": "PreToolUse", "session_id": "e2e-1", "tool_name": "Bash",
                   "tool_input": {"command": "make test"}}
        hook = subprocess.run(["/bin/sh", "-c", command], input=json.dumps(payload), capture_output=True, text=True,
                              timeout=10, env=dict(os.environ, TOVUNA_PROFILE_DIR=run.profile))
        seen = probe.wait_for("trace event zuno-agent-event ", 5.0)
        event = json.loads(seen.split(" ", 3)[3]) if seen else {}
        d.case("snippet_command_reaches_the_pet_as_an_agent_event",
               hook.returncode == 0 and event.get("source") == "Claude" and event.get("status") == "working",
               f"rc={hook.returncode} out={hook.stdout!r} err={hook.stderr[-300:]!r} event={seen!r}")
        shown = d.run_until(lambda: (element_text(probe, "#agent-bubble-stack") or "").strip(), 5.0, 0.2)
        d.case("the_bubble_shows_on_the_pet", bool(shown), f"bubble text {element_text(probe, '#agent-bubble-stack')!r}")
        d.run_until(lambda: False, 1.0)  # the bubble's entrance has played
        shot = os.path.join(os.environ.get("PIMBREL_E2E_SHOTS", run.work), "agent-setup-bubble.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True, timeout=20)
        d.case("program_still_running", run.proc.poll() is None, f"exited {run.proc.poll()}")
    return d.summary(d.results)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Two loopback HTTPS skill sources for the skills tests (and the end-to-end cases).

Serves the files below --dir/a and --dir/b from two HTTPS servers under a throwaway authority
(TOVUNA_CA_FILE points at it), plus a third server under an authority nobody trusts that serves
--dir/a too. The test writes registry.json and the packages into those folders while the servers
run. Every request path is counted per server ("a/…", "b/…", "stranger/…"): GET /hits on any server
answers the counts as JSON, GET /agents the user agents seen. Prints one JSON line {"a": port,
"b": port, "stranger": port, "ca": file} and serves until stdin closes.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from file_sources import announce, certificates, files_handler, serve  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    folder = os.path.abspath(args.dir)
    for sub in ("a", "b"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    certs = certificates(folder)
    servers = {
        "a": serve(files_handler(os.path.join(folder, "a"), "a"), certs["good"]),
        "b": serve(files_handler(os.path.join(folder, "b"), "b"), certs["good"]),
        "stranger": serve(files_handler(os.path.join(folder, "a"), "stranger"), certs["foreign"]),
    }
    announce(servers, certs["ca"])


if __name__ == "__main__":
    main()

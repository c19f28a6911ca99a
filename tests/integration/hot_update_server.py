#!/usr/bin/env python3
"""A loopback stand-in for the update service's hot-update paths, for the hot-update tests.

Serves the files of --root over HTTPS under a throwaway authority (its certificate is what
TOVUNA_CA_FILE points at): GET /<path> answers the file root/<path>, 404 when there is none.
Also serves the same files under an authority nobody trusts ("foreign") and under a trusted
certificate for another host name ("misnamed"). GET /hits answers the requests seen per path as
JSON. Prints one JSON line with the ports and the authority's file, then serves until stdin closes.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from file_sources import announce, certificates, files_handler, serve  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True, help="where the certificates go")
    ap.add_argument("--root", required=True, help="the files served")
    args = ap.parse_args()
    certs = certificates(args.dir)
    files = files_handler(args.root)
    servers = {"https": serve(files, certs["good"]), "foreign": serve(files, certs["foreign"]),
               "misnamed": serve(files, certs["misnamed"])}
    announce(servers, certs["ca"])


if __name__ == "__main__":
    main()

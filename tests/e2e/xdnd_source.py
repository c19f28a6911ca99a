#!/usr/bin/env python3
"""A drag source of the tests' own: it speaks XDND 5 to one target window as a file manager does
when the user drags files onto it, answers the target's requests for the dragged list
(text/uri-list on XdndSelection) and reports what the target said. Bounded in time throughout.

drag_files(target_wid, x, y, uris, drop=True) -> dict(accepted, finished, requests, statuses)
x, y: root coordinates of the pointer over the target. drop=False leaves without dropping.
"""
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event

XDND_VERSION = 5


def drag_files(target_wid, x, y, uris, drop=True, limit=8.0):
    d = display.Display()
    atom = lambda name: d.intern_atom(name)  # noqa: E731
    a = {n: atom(n) for n in ("XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
                              "XdndFinished", "XdndSelection", "XdndActionCopy", "XdndTypeList", "text/uri-list")}
    root = d.screen().root
    source = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, X.InputOutput,
                                event_mask=X.PropertyChangeMask)
    target = d.create_resource_object("window", target_wid)
    report = {"accepted": False, "finished": False, "requests": 0, "statuses": 0, "aware": None}
    aware = target.get_full_property(a["XdndAware"], Xatom.ATOM)
    report["aware"] = int(aware.value[0]) if aware and len(aware.value) else None
    payload = ("".join(u + "\r\n" for u in uris)).encode()

    source.set_selection_owner(a["XdndSelection"], X.CurrentTime)
    d.flush()

    def send(kind, data):
        ev = event.ClientMessage(window=target, client_type=a[kind], data=(32, (data + [0] * 5)[:5]))
        target.send_event(ev, event_mask=0)
        d.flush()

    def pump(until, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while d.pending_events():
                e = d.next_event()
                if e.type == X.SelectionRequest:
                    answer(e)
                elif e.type == X.ClientMessage:
                    name = e.client_type
                    values = e.data[1]
                    if name == a["XdndStatus"]:
                        report["statuses"] += 1
                        report["accepted"] = bool(values[1] & 1)
                    elif name == a["XdndFinished"]:
                        report["finished"] = True
                        report["finished_ok"] = bool(values[1] & 1)
            if until():
                return True
            time.sleep(0.01)
        return until()

    def answer(e):
        report["requests"] += 1
        prop = e.property or e.target
        ok = e.selection == a["XdndSelection"] and e.target == a["text/uri-list"]
        if ok:
            e.requestor.change_property(prop, a["text/uri-list"], 8, payload)
        notify = event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection, target=e.target,
                                       property=prop if ok else X.NONE)
        e.requestor.send_event(notify)
        d.flush()

    send("XdndEnter", [source.id, XDND_VERSION << 24, a["text/uri-list"], 0, 0])
    send("XdndPosition", [source.id, 0, (x << 16) | y, X.CurrentTime, a["XdndActionCopy"]])
    pump(lambda: report["statuses"] > 0, limit)
    # A second move, as a pointer makes: the target answers it too.
    send("XdndPosition", [source.id, 0, ((x + 1) << 16) | y, X.CurrentTime, a["XdndActionCopy"]])
    pump(lambda: report["statuses"] > 1, limit)
    if drop and report["accepted"]:
        send("XdndDrop", [source.id, 0, X.CurrentTime])
        pump(lambda: report["finished"], limit)
    else:
        send("XdndLeave", [source.id])
        pump(lambda: False, 0.3)
    source.destroy()
    d.close()
    return report


if __name__ == "__main__":
    import json
    import sys
    wid, px, py = int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3])
    print(json.dumps(drag_files(wid, px, py, sys.argv[4:])))
